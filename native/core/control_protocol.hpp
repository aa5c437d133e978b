#pragma once
// The line protocol of the control channel: one compact JSON value per line each way, the 17 methods and
// 9 editor ops by name, the checks a request line passes before its method runs, and the reply lines.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/api_error.hpp"

namespace mirelpad::core {

using ordered_json = nlohmann::ordered_json;

// A request line may hold this many bytes before its LF.
inline constexpr std::size_t CONTROL_LINE_LIMIT = 210'763'776;

// Once the first byte of a request line has come, the whole line must arrive within this time: a client
// that drips a byte now and then would otherwise keep its slot for ever, since no single wait reaches the
// idle limit. 201 MiB over the local socket take well under a second.
inline constexpr std::chrono::milliseconds CONTROL_LINE_TIME_LIMIT = std::chrono::seconds(30);

// The bytes of request lines that all connections together may hold while they are read and answered.
// One line costs its bytes and, while it is read as JSON, at most as much again for its strings (a long line
// that is not JSON is checked before anything of it is kept); so request lines cost the editor at most
// twice this budget, about 804 MiB, however many of the 64 connections send long lines at once. Two lines
// of the greatest length fit; a line that would pass what is left is dropped to its LF and refused.
inline constexpr std::size_t CONTROL_LINES_BUDGET = 2 * CONTROL_LINE_LIMIT;

// A connection that sends nothing for this long while the server waits for its next request, or that takes
// none of a reply's bytes for this long, is closed and its slot freed: idle or stuck clients could otherwise
// hold all 64 slots and keep every other client, a second start of the editor included, out for ever. The
// server only waits on a client between requests (never while a method runs), and the companion's calls of
// one run follow one another at once; the companion opens a new connection for a call after a longer pause.
inline constexpr std::chrono::milliseconds CONTROL_IDLE_LIMIT = std::chrono::seconds(30);

enum class ControlMethod : std::uint8_t {
  Ping = 0,
  Open,
  New,
  ResolveTab,
  ListTabs,
  FocusTab,
  CloseTab,
  Save,
  Editor,
  SetTheme,
  Window,
  SetContentWidth,
  GetSettings,
  UpdateSettings,
  Rename,
  SetViewMode,
  Debug,
  Unknown = 255,
};

inline constexpr std::array<std::string_view, 17> CONTROL_METHOD_NAMES = {
    "ping",        "open",           "new",    "resolveTab",  "listTabs", "focusTab",
    "closeTab",    "save",           "editor", "setTheme",    "window",   "setContentWidth",
    "getSettings", "updateSettings", "rename", "setViewMode", "debug"};

enum class EditorOp : std::uint8_t {
  Read = 0,
  Outline,
  GetSelection,
  Replace,
  Insert,
  SetText,
  ScrollTo,
  SetSelection,
  Flush
};

inline constexpr std::array<std::string_view, 9> EDITOR_OP_NAMES = {
    "read", "outline", "getSelection", "replace", "insert", "setText", "scrollTo", "setSelection", "flush"};

// Exact match, case included; Unknown for any other name.
ControlMethod control_method_from_name(std::string_view name);
std::string_view control_method_name(ControlMethod method);
std::optional<EditorOp> editor_op_from_name(std::string_view name);

// What the editor hands the control server: runs a method, and answers whether an agent permission is on.
// Shared by the listener and every connection; implementations guard their own state.
class ControlHandler {
 public:
  virtual ~ControlHandler() = default;
  virtual ApiResult<ordered_json> execute(ControlMethod method, const ordered_json& params) = 0;
  // A request of this program's own second start, which hands over what a person asked for (a file
  // manager's "Open with"): by default answered as any other.
  virtual ApiResult<ordered_json> execute_for_second_start(ControlMethod method, const ordered_json& params) {
    return execute(method, params);
  }
  virtual bool permitted(std::string_view permission) = 0;
};

// A request line that passed the protocol's checks.
struct ControlRequest {
  ordered_json id;  // echoed unchanged; null when the line had none
  ControlMethod method = ControlMethod::Unknown;
  ordered_json params = ordered_json::object();  // always an object
};

// A request line that did not pass, with the id its reply echoes.
struct RequestRefusal {
  ordered_json id;
  ApiError error;
};

// Checks one line (CR and LF already trimmed, not empty, valid UTF-8) in the protocol's order: JSON, an
// object, a method text, a known method, a known editor op.
std::expected<ControlRequest, RequestRefusal> parse_control_request(std::string_view line);

// Reply lines, compact and ending in LF.
std::string control_result_line(const ordered_json& id, const ordered_json& result);
// "action" names the permission that refused the request; only the permission gate gives one.
std::string control_error_line(const ordered_json& id, const ApiError& error,
                               std::optional<std::string_view> action = std::nullopt);
std::string too_long_reply_line();
std::string busy_reply_line();
std::string too_many_connections_line();

// Any JSON value as one compact line with its LF. Text that is not UTF-8 is replaced, never thrown over.
std::string compact_line(const ordered_json& value);

// Bytes that several line readers share: each takes room before its line grows and gives it back when it
// is done with the line.
class LineBudget {
 public:
  explicit LineBudget(std::size_t bytes) : free_(bytes) {}
  LineBudget(const LineBudget&) = delete;
  LineBudget& operator=(const LineBudget&) = delete;
  bool take(std::size_t bytes);
  void give(std::size_t bytes) { free_.fetch_add(bytes); }
  std::size_t left() const { return free_.load(); }

 private:
  std::atomic<std::size_t> free_;
};

// Reads lines from a byte source through a buffer that grows with the line. Lines longer than the limit
// are dropped up to their LF, so they cost memory only up to the limit.
class LineReader {
 public:
  // Fills the buffer with what has arrived: a count (0 at the end of the stream) or the error text.
  using Source = std::function<std::expected<std::size_t, std::string>(char* buffer, std::size_t size)>;
  // The same, told whether bytes of a line have come already (the wait is then inside a line).
  using LineSource =
      std::function<std::expected<std::size_t, std::string>(char* buffer, std::size_t size, bool in_line)>;

  enum class Kind {
    Line,     // text holds the line without its LF (a last line without LF counts too)
    TooLong,  // a line over the limit was read to its LF and dropped
    Busy,     // a line that the shared budget had no room for was read to its LF and dropped
    End,      // the stream ended (also in the middle of a line that was dropped)
    Failed,   // text holds the read error
  };
  struct Result {
    Kind kind;
    std::string text;
  };

  explicit LineReader(Source source, std::size_t limit = CONTROL_LINE_LIMIT);
  // With a budget, a line's bytes are taken from it as the line grows and given back when the next line is
  // asked for (the caller is done with the last one then) or the reader ends.
  LineReader(LineSource source, std::size_t limit, LineBudget* budget);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();
  Result next();

 private:
  // Reads what has arrived after `pending` bytes of the line; false at the end of the stream or on an
  // error (kept in error_).
  bool fill(std::size_t pending, bool in_line);
  // Room in the budget for a line of `size` bytes.
  bool hold(std::size_t size);
  void release();
  LineSource source_;
  std::size_t limit_;
  LineBudget* budget_ = nullptr;
  std::size_t held_ = 0;
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::optional<std::string> error_;
};

// Removes every CR and LF at the end of a line.
std::string_view trim_line_end(std::string_view line);

}  // namespace mirelpad::core
