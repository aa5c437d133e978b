#pragma once
// The native side of the chrome the page draws: the page's window commands (minimize, maximize, restore,
// close, moving, resizing from an edge, the window menu), and the desktop services its menus use:
// showing a tab's file in the file manager, opening web links, reading the clipboard.
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/shell/shell.hpp"
#include "core/api_error.hpp"

namespace mirelpad::app {

// "e", "n", "ne", "nw", "s", "se", "sw" or "w".
core::ApiResult<WindowEdge> resize_edge(std::string_view edge);

// The shell call "windowCommand" {action, edge?, x?, y?}. A failing window operation is only logged.
core::ApiResult<nlohmann::ordered_json> window_command(Shell& shell, const nlohmann::ordered_json& params);

// The rectangle of a "captionRect" message: x and y finite and at least -1, width and height from 1 to
// 400; none for anything else (null included).
std::optional<CaptionRect> caption_rect_of(const nlohmann::ordered_json& rect);
// "captionRect" {button, rect}: kept when the button is "maximize", else ignored.
void caption_rect_message(Shell& shell, const nlohmann::ordered_json& message);

// "revealInFolder" {tabId}: the tab's file selected in the file manager.
core::ApiResult<nlohmann::ordered_json> reveal_in_folder(Shell& shell, const nlohmann::ordered_json& params);

// "openExternal" {target}: an https address with a host, in the default browser.
core::ApiResult<nlohmann::ordered_json> open_external(const nlohmann::ordered_json& params);

// "clipboardRead": {text, html}.
core::ApiResult<nlohmann::ordered_json> clipboard_read(Shell& shell);

}  // namespace mirelpad::app
