/*
 * Handles the page's window and desktop requests: window actions, the place of its maximize
 * button, revealing a tab's file, opening links and reading the clipboard. Each handler checks its
 * JSON parameters before it acts, then calls the window port or the platform layer, and turns a
 * refusal into an ApiError with a text for the page. The window pointer in the Shell may be null,
 * and each user tests it first. The tab list and the caption rectangle are touched only under
 * their own locks.
 */
#include "app/link/window_chrome.hpp"

#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "app/shell/page_messages.hpp"
#include "app/shell/tab_param.hpp"
#include "core/log.hpp"
#include "platform/files.hpp"
#include "platform/theme.hpp"
#include "platform/uri.hpp"

namespace mirelpad::app {
namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view TARGET = "mirelpad_lib::window";

// A missing, non-numeric or non-finite member counts as 0, so a menu request with bad coordinates
// still opens the menu.
double number_or_zero(const Json& params, std::string_view name) {
  auto value = params.find(name);
  if (value == params.end() || !value->is_number()) return 0;
  const double number = value->get<double>();
  return std::isfinite(number) ? number : 0;
}

void log_failure(std::string_view action, const std::expected<void, std::string>& outcome) {
  if (!outcome) core::log_warn(TARGET, "Window command {} failed: {}", action, outcome.error());
}

}  // namespace

// The match is exact and case-sensitive: "ne" gives NorthEast, "NE" gives the error.
core::ApiResult<WindowEdge> resize_edge(std::string_view edge) {
  static constexpr std::array<std::pair<std::string_view, WindowEdge>, 8> EDGES{{
      {"e", WindowEdge::East},
      {"n", WindowEdge::North},
      {"ne", WindowEdge::NorthEast},
      {"nw", WindowEdge::NorthWest},
      {"s", WindowEdge::South},
      {"se", WindowEdge::SouthEast},
      {"sw", WindowEdge::SouthWest},
      {"w", WindowEdge::West},
  }};
  for (const auto& [name, value] : EDGES) {
    if (name == edge) return value;
  }
  return std::unexpected(core::ApiError::plain("Parameter edge must be n, ne, e, se, s, sw, w, or nw."));
}

// Only startResize reports a window failure to the page. The other actions log it and still answer
// ok, so ok means the action was known, not that it worked.
core::ApiResult<Json> window_command(Shell& shell, const Json& params) {
  const std::string action = text_member(params, "action").value_or("");
  const Json ok{{"ok", true}};
  MainWindowPort* window = shell.window.get();
  // The edge is checked before the window, so a bad edge is reported even when no window is open.
  if (action == "startResize") {
    auto edge = resize_edge(text_member(params, "edge").value_or(""));
    if (!edge) return std::unexpected(edge.error());
    if (window == nullptr) return std::unexpected(core::ApiError::plain("The window is not open."));
    if (auto resized = window->start_resize(*edge); !resized)
      return std::unexpected(core::ApiError::plain(resized.error()));
    return ok;
  }
  // The chain below ends in a plain else for showMenu and relies on this list: an action added
  // here without its own branch would open the window menu.
  const bool known = action == "close" || action == "restore" || action == "minimize" || action == "maximize" ||
                     action == "startDrag" || action == "showMenu";
  if (!known) return std::unexpected(core::ApiError::plain(fmt::format("Unknown window action \"{}\".", action)));
  if (window == nullptr) return ok;
  if (action == "close") log_failure(action, window->close());
  else if (action == "restore") log_failure(action, window->restore());
  else if (action == "minimize") log_failure(action, window->minimize());
  else if (action == "maximize") log_failure(action, window->maximize());
  else if (action == "startDrag") log_failure(action, window->start_drag());
  else log_failure(action, window->show_menu(number_or_zero(params, "x"), number_or_zero(params, "y")));
  return ok;
}

// All four members must be finite numbers. For example, x -0.5, y 0, width 46, height 32 is
// accepted, while x -2 or width 401 gives none.
std::optional<CaptionRect> caption_rect_of(const Json& rect) {
  if (!rect.is_object()) return std::nullopt;
  double values[4];
  const char* names[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    auto member = rect.find(names[i]);
    // The finite test must come before the range checks: a NaN x or y would pass the "< -1"
    // comparison.
    if (member == rect.end() || !member->is_number() || !std::isfinite(member->get<double>())) return std::nullopt;
    values[i] = member->get<double>();
  }
  const auto size_ok = [](double v) { return v >= 1 && v <= 400; };
  if (values[0] < -1 || values[1] < -1 || !size_ok(values[2]) || !size_ok(values[3])) return std::nullopt;
  return CaptionRect{values[0], values[1], values[2], values[3]};
}

// A message about another button leaves the stored rectangle alone; one about "maximize" with a
// missing or unusable rect clears it.
void caption_rect_message(Shell& shell, const Json& message) {
  auto button = message.find("button");
  if (button == message.end() || !button->is_string() || button->get<std::string>() != "maximize") return;
  auto rect = message.find("rect");
  *core::lock(shell.caption_rect) = rect == message.end() ? std::nullopt : caption_rect_of(*rect);
}

core::ApiResult<Json> reveal_in_folder(Shell& shell, const Json& params) {
  auto tab_id = tab_id_param(shell, params);
  if (!tab_id) return std::unexpected(tab_id.error());
  // The path is copied out so that the state lock is released before the file system and the file
  // manager are called. A tab no longer found leaves it empty and ends in the error below.
  std::optional<std::string> path;
  {
    auto state = core::lock(shell.state);
    if (const core::ShellTab* tab = core::find_tab(state->tabs, *tab_id)) path = tab->path;
  }
  if (!path) return std::unexpected(core::ApiError::plain("The tab has no file yet."));
  if (!platform::lstat_path(*path))
    return std::unexpected(core::ApiError::plain(fmt::format("{} does not exist.", *path)));
  if (auto shown = platform::reveal_in_file_manager(*path); !shown)
    return std::unexpected(core::ApiError::plain(shown.error()));
  return Json{{"ok", true}};
}

namespace {

bool has_control_or_backslash(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, a signed char would make bytes from 0x80 up negative, and all non-ASCII
    // text would count as control characters.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '\\') return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

}  // namespace

core::ApiResult<Json> open_external(const Json& params) {
  const std::string target = text_member(params, "target").value_or("");
  if (target == "ms-settings:regionlanguage") {
    return std::unexpected(core::ApiError::plain("This desktop has no language settings page that Mirelpad can open."));
  }
  const auto refused = [] {
    return std::unexpected(core::ApiError::plain("openExternal takes an https link or the language settings only."));
  };
  // Tests the text as it came in, before parsing.
  if (has_control_or_backslash(target)) return refused();
  auto parsed = platform::parse_uri(target);
  if (!parsed || parsed->scheme != "https" || !parsed->host || parsed->host->empty()) return refused();
  // Opens the parsed URI's text, the one whose scheme and host were just checked.
  if (auto opened = platform::open_with_default_handler(parsed->text); !opened) {
    return std::unexpected(core::ApiError::plain(opened.error()));
  }
  return Json{{"ok", true}};
}

namespace {

// Pasted HTML larger than this is left out: turning it into Markdown would hold the page up for long.
constexpr std::size_t kClipboardHtmlLimit = 8 * 1024 * 1024;

// Exactly 8,388,608 bytes still pass, one more does not; HTML of nothing but whitespace counts as
// none.
bool html_kept(const std::optional<std::string>& html) {
  return html && html->size() <= kClipboardHtmlLimit && html->find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

}  // namespace

// Never fails: without a window, or when the clipboard's owner does not answer, the text is empty
// and html is null. The call can block for as long as the port waits for that owner.
core::ApiResult<Json> clipboard_read(Shell& shell) {
  auto [text, html] = shell.window ? shell.window->clipboard() : std::pair<std::string, std::optional<std::string>>{};
  // The html is moved from only after html_kept has found a value in it.
  return Json{{"text", std::move(text)}, {"html", html_kept(html) ? Json(std::move(*html)) : Json(nullptr)}};
}

}  // namespace mirelpad::app
