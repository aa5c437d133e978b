#pragma once
// The page's texts as the shell holds them. The page names each text it gives the shell by a key: the
// text of an "open" by the message's "textId" and seq 0, each "changed" by that id and its seq. A later
// "changed" may then carry only its changes against a key, and the explicit file operations and an
// agent's read take the held text instead of having the whole text sent once more. "changed" messages
// are taken in the order they came, on one thread of their own, so each finds the text it builds on.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/shell.hpp"
#include "core/tabs.hpp"

namespace mirelpad::app {

// Runs the task after every "changed" that came before it; false when it cannot be queued.
bool in_text_order(std::function<void()> task);
// Waits until what was queued by now has run; false at the timeout.
bool wait_for_text_order(std::chrono::milliseconds timeout);

// Keeps the text of an "open" as the page's text of the tab; the id goes in the message.
std::uint64_t keep_opened_text(core::ShellTab& tab, core::SharedText text);

// The whole text of a "changed" of a tab with a file: its "text", or its "changes" made to the held text
// they name, kept under the message's key. None when the message holds neither, or when its changes do
// not fit the held text: the page is then asked for its whole text ("sendText").
std::optional<core::SharedText> changed_text(Shell& shell, std::string_view doc_id,
                                             const nlohmann::ordered_json& message);

// The held text of the tab under that key, once every "changed" before now has been taken.
std::optional<core::SharedText> held_page_text(Shell& shell, std::string_view tab_id, std::string_view key,
                                               std::chrono::milliseconds timeout);

}  // namespace mirelpad::app
