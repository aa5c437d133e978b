#include "platform/file_modes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mirelpad::platform {
namespace {

// The umask of the program's start, read before main runs (and before any thread could change it); reading
// it means setting it, so it is set straight back.
mode_t read_umask() {
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
}

const mode_t START_UMASK = read_umask();

constexpr mode_t OTHERS_BITS = 077;

// Deep enough for any folder the program or its web view makes; a deeper tree is not the program's.
constexpr int MAX_DEPTH = 64;

std::size_t tighten(const std::string& path, int depth) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  const bool folder = S_ISDIR(st.st_mode);
  std::size_t changed = 0;
  if ((folder || S_ISREG(st.st_mode)) && st.st_uid == ::geteuid() && (st.st_mode & OTHERS_BITS) != 0) {
    const mode_t mode = folder ? (st.st_mode & 07700) | 0700 : st.st_mode & 07700;
    if (::chmod(path.c_str(), mode) == 0) ++changed;
  }
  if (!folder || depth >= MAX_DEPTH) return changed;
  for (const std::string& name : folder_entries(path)) changed += tighten(path + "/" + name, depth + 1);
  return changed;
}

}  // namespace

void keep_new_files_private() { ::umask(OTHERS_BITS); }

void restore_start_umask() { ::umask(START_UMASK); }

void with_start_umask(const std::function<void()>& start) {
  const mode_t own = ::umask(START_UMASK);
  start();
  ::umask(own);
}

std::uint32_t document_mode(std::uint32_t mode) { return mode & ~static_cast<std::uint32_t>(START_UMASK) & 07777; }

namespace {

SysResult<File> with_document_mode(SysResult<File> file) {
  if (!file) return file;
  // The process umask may be narrower than the user's: the mode is given outright.
  (void)::fchmod(file->descriptor(), static_cast<mode_t>(document_mode(0666)));
  return file;
}

}  // namespace

SysResult<File> create_new_document_file(const std::string& path) {
  return with_document_mode(create_new_file(path, 0600));
}

SysResult<File> create_new_document_file(const Folder& folder, const std::string& name) {
  return with_document_mode(folder.create_new_file(name, 0600));
}

SysResult<void> create_folders(const std::string& path, std::uint32_t mode) {
  if (path.empty()) return std::unexpected(SysError{ENOENT});
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(SysError{ENOTDIR});
  }
  const std::size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = create_folders(path.substr(0, slash), mode); !parent) return parent;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    if (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(SysError{errno});
  }
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return std::unexpected(SysError{errno});
  return {};
}

std::size_t tighten_folder_tree(const std::string& path) { return tighten(path, 0); }

}  // namespace mirelpad::platform
