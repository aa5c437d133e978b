#pragma once
// Questions and messages for the user. While the page is connected a question goes to the page as a
// "dialog" message and waits for its "dialogResult"; otherwise it is a native box with the same texts.
// Every function here blocks its (worker) thread until the user has answered; none may run on the main
// thread.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/shell/shell.hpp"
#include "core/api_error.hpp"

namespace mirelpad::app {

// Sends the question to the page and waits for its choice; "cancel" when the question is dropped unanswered.
// Only one question is on the page at a time; the others follow in the order they were asked.
std::string page_dialog(Shell& shell, nlohmann::ordered_json fields);
// The page's "dialogResult": answers the pending question of that id and sends the next one.
void complete_page_dialog(Shell& shell, std::string_view dialog_id, std::string_view choice);
// A reloaded page lost its dialogs: every question waiting or pending is answered "cancel".
void cancel_page_dialogs(Shell& shell);

// An error message: a page dialog while the page is connected, else a native box.
void message_dialog(Shell& shell, const std::string& title, const std::string& text);
// The native three-button box: "save", "discard" or "cancel".
std::string question_dialog(Shell& shell, const std::string& title, const std::string& text,
                            const std::string& save_label);
// The "saveFailed" question about a failed write.
std::string save_failed_dialog(Shell& shell, const std::string& path, const core::ApiError& error);

}  // namespace mirelpad::app
