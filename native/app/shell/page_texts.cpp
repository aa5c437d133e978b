/*
 * Holds each tab's page text together with its key, and brings it up to date from a whole text or
 * from changes made against that key. Tasks given to in_text_order go through one shared queue, so
 * a change is applied after the text it builds on. held_page_text waits for that queue and then
 * gives out the text only if its key is the one asked for. Both it and changed_text use text and
 * key as a pair under the state lock.
 */
#include "app/shell/page_texts.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "app/assembly/task_runtime.hpp"
#include "app/shell/page_messages.hpp"
#include "core/log.hpp"
#include "core/text_changes.hpp"

namespace mirelpad::app {
namespace {

constexpr std::string_view TARGET = "mirelpad_lib::shell";

// The start is tried once per process. After a failure the pointer stays null, so every later
// in_text_order gives false.
std::shared_ptr<TaskRuntime> text_order() {
  static std::once_flag started;
  static std::shared_ptr<TaskRuntime> runtime;
  std::call_once(started, [] {
    auto made = TaskRuntime::start(1, "mirelpad-texts");
    if (made) {
      runtime = std::move(*made);
    } else {
      core::log_error(TARGET, "Cannot start the thread for the page's texts: {}", made.error());
    }
  });
  return runtime;
}

// One malformed entry rejects the whole list, as a partly applied list would give a wrong text.
// The entry [3, 5, "ab"] becomes from 3, to 5 with the text "ab"; whether the range fits the text
// is not checked here.
std::optional<std::vector<core::TextChange>> read_changes(const Json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<core::TextChange> changes;
  changes.reserve(list.size());
  for (const Json& entry : list) {
    if (!entry.is_array() || entry.size() != 3 || !entry[2].is_string()) return std::nullopt;
    const auto from = whole_number(entry[0]);
    const auto to = whole_number(entry[1]);
    if (!from || !to) return std::nullopt;
    changes.push_back({*from, *to, entry[2].get<std::string>()});
  }
  return changes;
}

void ask_for_whole_text(Shell& shell, std::string_view doc_id) {
  core::log_warn(TARGET, "The changes of {} do not fit the text the shell holds; the page sends its whole text.",
                 doc_id);
  shell.send(doc_message("sendText", doc_id));
}

}  // namespace

bool in_text_order(std::function<void()> task) {
  auto runtime = text_order();
  return runtime && runtime->spawn(std::move(task));
}

// The promise is shared with the task because the task may still run after the wait has timed out.
// A call from the queue's own thread would wait for itself until the timeout.
bool wait_for_text_order(std::chrono::milliseconds timeout) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  if (!in_text_order([done] { done->set_value(); })) return false;
  return future.wait_for(timeout) == std::future_status::ready;
}

std::uint64_t keep_opened_text(core::ShellTab& tab, core::SharedText text) {
  static std::atomic<std::uint64_t> last_id{0};
  // fetch_add gives the old value, so the first id is 1 and its key "1:0".
  const std::uint64_t id = last_id.fetch_add(1) + 1;
  tab.page_text = std::move(text);
  tab.page_text_key = fmt::format("{}:0", id);
  return id;
}

std::optional<core::SharedText> changed_text(Shell& shell, std::string_view doc_id, const Json& message) {
  const auto key = text_member(message, "key");
  if (auto given = text_member(message, "text")) {
    core::SharedText text(std::move(*given));
    if (key) {
      auto state = core::lock(shell.state);
      if (core::ShellTab* tab = core::find_tab(state->tabs, doc_id)) {
        tab->page_text = text;
        tab->page_text_key = *key;
      }
    }
    return text;
  }
  const auto from = text_member(message, "from");
  const auto changes_member = message.find("changes");
  if (!key || !from || changes_member == message.end()) return std::nullopt;
  const auto changes = read_changes(*changes_member);
  auto state = core::lock(shell.state);
  core::ShellTab* tab = core::find_tab(state->tabs, doc_id);
  if (!tab) return std::nullopt;
  std::optional<std::string> made;
  // With "7:2" held, a message from "7:2" with key "7:3" is applied; one from "7:1" is not.
  if (changes && tab->page_text && tab->page_text_key == *from)
    made = core::apply_text_changes(*tab->page_text, *changes);
  if (!made) {
    // With nothing held, later changes fail here too and ask again, until a whole text arrives.
    tab->page_text.reset();
    tab->page_text_key.clear();
    ask_for_whole_text(shell, doc_id);
    return std::nullopt;
  }
  core::SharedText text(std::move(*made));
  tab->page_text = text;
  tab->page_text_key = *key;
  return text;
}

std::optional<core::SharedText> held_page_text(Shell& shell, std::string_view tab_id, std::string_view key,
                                               std::chrono::milliseconds timeout) {
  // The wait comes before the lock, since changed_text needs the same lock to finish.
  if (!wait_for_text_order(timeout)) return std::nullopt;
  auto state = core::lock(shell.state);
  const core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
  if (!tab || !tab->page_text || tab->page_text_key != key) return std::nullopt;
  return *tab->page_text;
}

}  // namespace mirelpad::app
