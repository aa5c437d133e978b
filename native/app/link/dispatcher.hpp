#pragma once
// The body of the page command `editor_message`: reads one page message and handles it by kind. Quick
// kinds run in the calling task; kinds that may wait (shell calls, links, key chords) move to a thread
// "mirelpad-work" of their own, so "response" and "dialogResult" are always read.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/shell/shell.hpp"

namespace mirelpad::app {

void editor_message(const ShellRef& shell, const nlohmann::ordered_json& message);

// The "ready" handshake step, with the presentation after a reload.
void page_ready(const ShellRef& shell);

// A forwarded key chord: the fixed tab switches, else the action bound to it.
void dispatch_key_chord(const ShellRef& shell, std::string_view chord);
// Runs an application action by its keymap id; the editor actions go to the page as "command".
void run_app_action(const ShellRef& shell, std::string_view action);

}  // namespace mirelpad::app
