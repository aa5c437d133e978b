/*
 * Looks up the desktop folder and default applications, and runs a program to its end. Running one
 * blocks the calling thread; the child gets /dev/null for its standard streams, and its ending is
 * folded into one number. Only a failure to start or to wait is an error: a nonzero exit is an
 * ordinary result.
 */
#include "platform/desktop_files.hpp"
#include "platform/processes.hpp"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace mirelpad::platform {

std::optional<std::string> desktop_folder() {
  const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  if (folder == nullptr || folder[0] != '/') return std::nullopt;
  return std::string(folder);
}

std::optional<std::string> default_application_for_type(const std::string& mime_type) {
  gchar* type = g_content_type_from_mime_type(mime_type.c_str());
  GAppInfo* info = g_app_info_get_default_for_type(type != nullptr ? type : mime_type.c_str(), FALSE);
  g_free(type);
  if (info == nullptr) return std::nullopt;
  const char* id = g_app_info_get_id(info);
  // The id belongs to info, so it is copied before the unref; an application without an id gives
  // none.
  std::optional<std::string> result = id != nullptr ? std::optional<std::string>(id) : std::nullopt;
  g_object_unref(info);
  return result;
}

std::expected<int, std::string> run_and_wait(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers reach into words, which must stay unchanged until the spawn.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> environment = environment_for_programs();
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  const int started = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number instead of setting errno.
  if (started != 0) return std::unexpected(std::string(std::strerror(started)));
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
  }
  // As in a shell: exit code 3 gives 3, death by signal 9 gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Creating an entry in a folder takes both write and search permission.
bool folder_writable(const std::string& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

}  // namespace mirelpad::platform
