#pragma once
// The companion's command line: the option parser, the dispatcher that turns each command into its control
// calls, the choice of the tab a command acts on, text input from a file or standard input, `set` values,
// the usage text and the exit codes.
#include <expected>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mrpad/app_client.hpp"
#include "mrpad/command_options.hpp"
#include "mrpad/companion_version.hpp"
#include "mrpad/text_out.hpp"

namespace mirelpad::mrpad {

// Standard input as a command reads it.
class InputSource {
 public:
  virtual ~InputSource() = default;
  // An interactive terminal, where reading would wait for the user to type.
  virtual bool is_interactive() = 0;
  // The bytes to the end of input, or the system's error text.
  virtual std::expected<std::string, std::string> read_all() = 0;
};

// What a run writes to and reads from, and how it reaches the editor.
struct CommandContext {
  TextOut& out;
  TextOut& err;
  InputSource& input;
  std::function<AppLink()> make_link;  // the client set-up, done only by commands that reach the editor
  std::optional<Json> focused_record;  // the focused tab a command used, set at most once per run
};

std::expected<CommandOptions, std::string> parse_options(const std::vector<std::string>& words);
CommandOutcome run_command(const std::vector<std::string>& words, CommandContext& context);

std::expected<std::string, std::string> parse_view_mode(std::string_view word);
std::optional<Position> parse_line_col(std::string_view word);
std::expected<Json, std::string> parse_set_value(std::string_view key, std::string_view value);
bool is_full_width_word(std::string_view word);

// The text of an edit: from the file (made absolute against the working folder) or from standard input
// ("-" or no file), without a leading byte-order mark, with LF line ends. Bytes that are not UTF-8 are
// refused with their place: an edit that put U+FFFD in their stead would change the text unasked.
using InputResult = std::expected<std::string, std::variant<UsageError, Failure>>;
InputResult read_input_text(const std::optional<std::string>& file, std::string_view what,
                            const std::filesystem::path& working_folder, InputSource& input);
// One leading BOM dropped, CR LF and CR made LF.
std::string clean_input_text(std::string_view bytes);

// The first byte of the first ill-formed UTF-8 sequence, counted from 1, with its line and column (in
// characters) as the cleaned text counts them.
struct BytePlace {
  std::size_t byte;
  std::size_t line;
  std::size_t column;
  unsigned char value;
};
std::optional<BytePlace> first_invalid_utf8(std::string_view bytes);

std::string usage_text();
// The usage lines of one command (all its entries), or empty for a word that is no command.
std::string command_usage_text(std::string_view command);

// The instance name from "--instance=" in the arguments or from the environment value, cleaned.
std::optional<std::string> instance_name(const std::vector<std::string>& arguments,
                                         std::optional<std::string_view> environment_value);

// The whole program: runs the command, prints its errors, gives the exit code.
int companion_main(const std::vector<std::string>& words, CommandContext& context);

}  // namespace mirelpad::mrpad
