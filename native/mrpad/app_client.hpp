#pragma once
// The companion's way to the running editor: one generic call per control request, the last error code of
// the calling thread, the typed calls of the control methods and editor ops, and the tab lookup that
// commands and MCP tools share.
//
// The calls go through `ControlCaller`, one control request and its reply. The program uses the kept socket
// connection of app_connection (which also starts the editor); tests use a scripted caller.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirelpad::mrpad {

using Json = nlohmann::ordered_json;

// A failed control call: the text the user reads and, for an error reply, the reply's code.
struct ControlError {
  std::string message;
  std::optional<std::string> code;
};

// One control call: the request goes out, the reply's result (null when it has none) or error comes back.
class ControlCaller {
 public:
  virtual ~ControlCaller() = default;
  virtual std::expected<Json, ControlError> call(std::string_view method, const Json& params) = 0;
};

// The client state of one companion run. One thread uses it at a time.
struct AppLink {
  std::string app_dir;
  std::optional<std::string> instance;
  std::filesystem::path working_folder;  // relative paths are made absolute against it
  std::optional<Json> last_resolved;     // the whole result of the last successful resolveTab
  std::optional<Json> focused_tab;       // set when a call named no tab and the editor chose the focused one
  std::unique_ptr<ControlCaller> caller;
};

using CallResult = std::expected<Json, std::string>;

// The error code the last call of this thread left, if any.
std::optional<std::string> last_error_code();
void set_last_error_code(std::optional<std::string> code);
// Sets the code "noSuchTab" and gives the message as an error.
std::unexpected<std::string> no_such_tab_error(std::string message);

// One control request: clears the last error code, sets it from a failure; a null result becomes {"ok": true}.
CallResult call_app(AppLink& link, std::string_view method, const Json& params);

// True for the calls that change nothing in the editor, which may be sent again after a lost connection.
bool is_read_only_call(std::string_view method, const Json& params);

// A path made absolute against the link's working folder, "." and ".." resolved without touching the disk.
std::string absolute_path(const AppLink& link, std::string_view path);

// Why a path cannot be taken as it is written, as the end of a sentence that begins with the quoted path;
// none for a path that reads as given. "~" and "$HOME" are words that only a shell expands, and "file:"
// begins a URL: made absolute against the working folder, each would name a folder literally called so.
std::optional<std::string> path_not_as_written(std::string_view path);
// The sentence for a path that path_not_as_written refuses: "{what} "{path}" {why}"; none for a good path.
std::optional<std::string> path_refusal(std::string_view what, std::string_view path);

enum class InsertAt { Start, End, Cursor };
std::optional<InsertAt> parse_insert_at(std::string_view text);

struct Position {
  long long line = 1;
  long long column = 1;
};
Json position_value(Position position);

// Where an insert goes: one of the three words or a position.
struct InsertPlace {
  std::optional<InsertAt> word;
  Position position;
};

struct OpenRequest {
  std::vector<std::string> paths;
  bool create = false;
  std::optional<bool> focus;
  bool front = false;
  std::optional<std::string> mode;
  std::optional<Json> place;
};

CallResult app_open(AppLink& link, const OpenRequest& request);
CallResult app_new(AppLink& link, const std::optional<std::string>& path, std::optional<bool> focus, bool front);
CallResult app_list_tabs(AppLink& link);
CallResult app_focus_tab(AppLink& link, const std::string& tab);
CallResult app_close_tab(AppLink& link, const std::string& tab);
CallResult app_save(AppLink& link, const std::string& tab);
CallResult app_editor_op(AppLink& link, const std::string& tab, std::string_view op, const std::optional<Json>& args);
CallResult app_replace(AppLink& link, const std::string& tab, const std::string& old_text, const std::string& new_text,
                       bool replace_all);
CallResult app_insert(AppLink& link, const std::string& tab, const std::string& text, const InsertPlace& at);
CallResult app_set_text(AppLink& link, const std::optional<std::string>& tab, const std::string& text);
CallResult app_set_selection(AppLink& link, const std::string& tab, Position anchor, std::optional<Position> head);
// A heading when given, else the line.
CallResult app_scroll_to(AppLink& link, const std::string& tab, const std::optional<std::string>& heading,
                         long long line);
CallResult app_set_theme(AppLink& link, const std::optional<std::string>& mode, const std::optional<std::string>& name);
CallResult app_window(AppLink& link, std::string_view action);
// The width as the caller gave it (a JSON number keeps its integer or fractional form); anything that is not
// a finite number asks for the full width.
CallResult app_set_content_width(AppLink& link, const Json& width);
CallResult app_get_settings(AppLink& link);
CallResult app_update_settings(AppLink& link, Json settings);
CallResult app_rename(AppLink& link, const std::string& tab, const std::string& name);
CallResult app_set_view_mode(AppLink& link, const std::string& tab, const std::string& mode);

// What resolveTab answered.
struct ResolvedTab {
  enum class Kind { Tab, None, Unknown } kind = Kind::None;
  std::string tab_id;
};
std::expected<ResolvedTab, std::string> resolve_tab(AppLink& link, const Json& params);

// The tab a command or tool acts on: the tab id as given, the tab of a path (opened when asked), or the
// focused tab, which is then noted in the link's focused_tab.
std::expected<std::string, std::string> resolve_tab_target(AppLink& link, const std::optional<std::string>& tab_id,
                                                           const std::optional<std::string>& path,
                                                           bool open_when_missing);
std::expected<std::string, std::string> tab_for_path(AppLink& link, const std::string& path);
std::optional<std::string> find_tab_by_path(const AppLink& link, const Json& tabs, const std::string& path);
// The "place" object of an open request beside or with the target (a tab id or a path).
CallResult resolve_place(AppLink& link, const std::string& side, const std::string& target);

inline constexpr std::string_view WINDOW_ACTIONS[] = {"show", "activate", "minimize", "maximize", "restore"};
bool is_window_action(std::string_view word);
// "show, activate, minimize, maximize, or restore"
std::string window_action_list();

}  // namespace mirelpad::mrpad
