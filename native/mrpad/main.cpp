// The console companion's entry.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "mrpad/app_connection.hpp"
#include "mrpad/command_line.hpp"
#include "platform/console.hpp"
#include "platform/local_socket.hpp"

namespace {

using namespace mirelpad;

// Lets companion_main read standard input through an interface, so the command code is not tied to
// the real stream.
class StandardInput final : public mrpad::InputSource {
 public:
  bool is_interactive() override { return platform::stdin_is_terminal(); }
  std::expected<std::string, std::string> read_all() override { return platform::read_all_stdin(); }
};

std::string trim(std::string text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && is_space(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && is_space(text[start])) ++start;
  return text.substr(start);
}

// MIRELPAD_APP_DIR wins when it holds more than white space; trim serves only that test. Otherwise
// the folder of the running program is used, and the result is empty when its path is not known.
std::string editor_folder() {
  if (const char* dir = std::getenv("MIRELPAD_APP_DIR"); dir && !trim(dir).empty()) return dir;
  if (auto program = platform::process_program_path(platform::current_pid()))
    return std::filesystem::path(*program).parent_path().string();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // Without this, a write to a closed pipe would kill the process before the output could report
  // its failure.
  platform::ignore_broken_pipe_signal();
  core::install_app_logger();
  const std::vector<std::string> words(argv + 1, argv + argc);
  StandardInput input;
  mrpad::FileOut out(stdout), err(stderr);
  mrpad::CommandContext context{out, err, input, {}, std::nullopt};
  // Only stored here: the editor is contacted when a command calls it. It refers to words, which
  // lives until main returns.
  context.make_link = [&words] {
    const char* instance = std::getenv("MIRELPAD_INSTANCE");
    mrpad::AppLink link;
    link.app_dir = editor_folder();
    link.instance = mrpad::instance_name(words, instance ? std::optional<std::string_view>(instance) : std::nullopt);
    std::error_code error;
    // With the error code, an unreadable working folder gives an empty path instead of an
    // exception.
    link.working_folder = std::filesystem::current_path(error);
    link.caller = mrpad::connect_to_editor(link.app_dir, link.instance);
    return link;
  };
  const int code = mrpad::companion_main(words, context);
  out.flush();
  return code;
}
