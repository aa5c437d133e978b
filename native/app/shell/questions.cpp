/*
 * Puts questions to the user through the page or a native box and gives the answer back as a plain
 * string. page_dialog parks its caller on a promise, which complete_page_dialog or
 * cancel_page_dialogs fulfils from another thread. The pending question and the waiting ones
 * behind it are shared under the page_dialogs lock, and a new question is sent at once only when
 * none is pending.
 */
#include "app/shell/questions.hpp"

#include <future>
#include <memory>

#include <fmt/format.h>

#include "core/i18n.hpp"

namespace mirelpad::app {
namespace {

using Json = nlohmann::ordered_json;

std::string tr(std::string_view key, const core::I18nParams& params = {}) { return core::translate_with(key, params); }

// The string table writes the line breaks of some native texts as a backslash and "n"; a box shows breaks.
std::string with_line_breaks(std::string text) {
  // The search goes on just after the inserted break, which is one character where the pair was
  // two.
  for (std::size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 1)) {
    text.replace(at, 2, "\n");
  }
  return text;
}

}  // namespace

std::string page_dialog(Shell& shell, Json fields) {
  std::future<std::string> answer;
  {
    auto dialogs = core::lock(shell.page_dialogs);
    const std::string id = fmt::format("d{}", ++dialogs->counter);
    fields["type"] = "dialog";
    fields["dialogId"] = id;
    auto reply = std::make_shared<std::promise<std::string>>();
    answer = reply->get_future();
    if (!dialogs->pending) {
      dialogs->pending.emplace(id, std::move(reply));
      shell.send(fields);
    } else {
      dialogs->waiting.push_back({std::move(fields), id, std::move(reply)});
    }
  }
  try {
    // The lock is released by now: the answer comes through complete_page_dialog, which takes the
    // same lock.
    return answer.get();
  } catch (const std::future_error&) {
    return "cancel";  // the question was dropped without an answer
  }
}

void complete_page_dialog(Shell& shell, std::string_view dialog_id, std::string_view choice) {
  auto dialogs = core::lock(shell.page_dialogs);
  // A late or repeated result, or one for a question still waiting, is ignored, so no promise is
  // set twice.
  if (!dialogs->pending || dialogs->pending->first != dialog_id) return;
  dialogs->pending->second->set_value(std::string(choice));
  dialogs->pending.reset();
  if (dialogs->waiting.empty()) return;
  PageDialogs::Waiting next = std::move(dialogs->waiting.front());
  dialogs->waiting.pop_front();
  // The next question becomes pending before it is sent, so its answer finds it by id.
  dialogs->pending.emplace(next.id, std::move(next.reply));
  shell.send(next.message);
}

// Each promise gets a value, which wakes its blocked caller, and nothing is sent to the page. The
// counter is kept, so a late result for an old id cannot match a new question.
void cancel_page_dialogs(Shell& shell) {
  auto dialogs = core::lock(shell.page_dialogs);
  if (dialogs->pending) dialogs->pending->second->set_value("cancel");
  dialogs->pending.reset();
  for (PageDialogs::Waiting& entry : dialogs->waiting) entry.reply->set_value("cancel");
  dialogs->waiting.clear();
}

void message_dialog(Shell& shell, const std::string& title, const std::string& text) {
  if (shell.page_link->is_connected()) {
    page_dialog(shell, Json{{"kind", "message"}, {"level", "error"}, {"title", title}, {"text", text}});
  } else if (shell.notices) {
    shell.notices->show_message(title, text);
  }
}

std::string question_dialog(Shell& shell, const std::string& title, const std::string& text,
                            const std::string& save_label) {
  if (!shell.notices) return "cancel";
  const auto pressed = shell.notices->ask(title, with_line_breaks(text),
                                          {save_label, tr("native.dialogs.don_t_save"), tr("native.dialogs.cancel")});
  // The numbers follow the order of the labels above: 0 is save, 1 is don't save. Every other
  // result counts as "cancel", so nothing is saved or discarded without a clear choice.
  if (pressed == 0u) return "save";
  if (pressed == 1u) return "discard";
  return "cancel";
}

// The page's choice is passed on as it came, while the native box gives one of its three fixed
// words.
std::string save_failed_dialog(Shell& shell, const std::string& path, const core::ApiError& error) {
  const std::string message = core::render_message(error);
  if (shell.page_link->is_connected()) {
    return page_dialog(shell, Json{{"kind", "saveFailed"}, {"path", path}, {"error", message}});
  }
  return question_dialog(shell, tr("native.dialogs.cannot_save"),
                         tr("native.dialogs.x_nx_n_nsave_it", {{"path", path}, {"error", message}}),
                         tr("native.dialogs.save"));
}

}  // namespace mirelpad::app
