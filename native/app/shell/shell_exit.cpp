#include "app/shell/shell_exit.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "app/shell/page_texts.hpp"
#include "app/shell/shell_save.hpp"
#include "app/shell/shell_settings.hpp"
#include "app/shell/shell_writes.hpp"
#include "core/document_file.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/sync.hpp"
#include "core/tabs.hpp"
#include "core/unsaved_store.hpp"

namespace mirelpad::app {
namespace {

constexpr std::chrono::seconds FINAL_TEXT_LIMIT{3};
// Keys typed fast just before the close reach a busy page one at a time, some a second or more apart.
constexpr std::chrono::seconds GIVEN_KEYS_LIMIT{15};
constexpr std::chrono::milliseconds SETTLE_STEP{120};
constexpr int SETTLE_ROUNDS = 8;
constexpr std::string_view TARGET = "mirelpad_lib::shell";

std::vector<std::string> tab_ids(Shell& shell, bool with_path) {
  std::vector<std::string> ids;
  auto state = core::lock(shell.state);  // rank 2
  for (const core::ShellTab& tab : state->tabs.tabs) {
    if (tab.path.has_value() == with_path) ids.push_back(tab.id);
  }
  return ids;
}

bool is_active(Shell& shell, const std::string& id) { return core::lock(shell.state)->tabs.active == id; }

// The tab's latest text from the page. Keys typed just before the close may still wait in the web view's
// input queue, behind which the page's answer would go ahead: the tab that has the keyboard is read once
// the page has taken them all. Where the page cannot tell, it is asked again until its text holds still.
std::optional<std::string> final_page_text(Shell& shell, const std::string& id) {
  const bool typed_into = is_active(shell, id);
  if (typed_into && shell.window && shell.window->wait_for_given_keys(GIVEN_KEYS_LIMIT))
    return flush_tab_text(shell, id, FINAL_TEXT_LIMIT);
  std::optional<std::string> text = flush_tab_text(shell, id, FINAL_TEXT_LIMIT);
  if (!text || !typed_into) return text;
  for (int round = 0; round < SETTLE_ROUNDS; ++round) {
    std::this_thread::sleep_for(SETTLE_STEP);
    std::optional<std::string> again = flush_tab_text(shell, id, FINAL_TEXT_LIMIT);
    if (!again || *again == *text) break;
    text = std::move(again);
  }
  return text;
}

struct Unwritten {
  std::string path;  // the file, or the title of an untitled tab
  std::string error;
};

// Stores every untitled tab's latest text; the ones the store cannot take are returned.
std::vector<Unwritten> keep_untitled_texts(Shell& shell) {
  std::vector<Unwritten> lost;
  for (const std::string& id : tab_ids(shell, false)) {
    auto text = final_page_text(shell, id);
    // The page's "changed" messages go to the store in their own order, on a thread of their own, and
    // one sent before the page's last answer may still wait there: stored after the final text, its
    // older text would take the final one's place. They are let through first.
    if (!wait_for_text_order(FINAL_TEXT_LIMIT))
      core::log_warn(TARGET, "The page's texts did not all arrive before the exit.");
    auto state = core::lock(shell.state);  // rank 2
    // Without an answer the store holds the text the page sent last.
    if (text) keep_untitled_text(shell, *state, id, std::move(*text));
    const core::ShellTab* tab = core::find_tab(state->tabs, id);
    if (tab && tab->last_write_error && tab->shell_text && !tab->shell_text->empty()) {
      lost.push_back({core::tab_title(*tab), tab->last_write_error->message});
    }
  }
  return lost;
}

// Writes one file tab's latest text; what cannot reach the file is kept as a recovery copy. A copy that
// cannot be stored is returned for the user to hear about.
std::optional<Unwritten> write_or_keep(Shell& shell, const std::string& id) {
  std::uint64_t version = 0;
  std::optional<std::string> base;
  std::string key;
  {
    auto state = core::lock(shell.state);  // rank 2
    const core::ShellTab* tab = core::find_tab(state->tabs, id);
    if (!tab) return std::nullopt;
    version = tab->disk_version;
    if (auto known = known_file_text(*tab)) base = known->str();
    // A text held during the run is in the store already: its copy takes the final text.
    key = tab->held_key.value_or(core::new_unsaved_id());
  }
  std::optional<std::string> page = final_page_text(shell, id);
  std::string text;
  std::string path;
  std::string mode;
  bool deleted = false;
  {
    auto state = core::lock(shell.state);  // rank 2
    const core::ShellTab* tab = core::find_tab(state->tabs, id);
    if (!tab || !tab->path) return std::nullopt;
    if (page) {
      text = std::move(*page);
    } else if (tab->unwritten_text) {
      text = tab->unwritten_text->str();
    } else {
      return std::nullopt;
    }
    path = *tab->path;
    mode = tab->view_mode;
    deleted = tab->deleted_on_disk;
  }
  core::RecoveryCause cause = core::RecoveryCause::FileDeleted;
  if (!deleted) {
    const TabWrite write = write_tab_text(shell, id, text, version);
    if (write.kind == TabWrite::Kind::Written) return std::nullopt;
    cause = write.kind == TabWrite::Kind::ChangedOnDisk ? core::RecoveryCause::ChangedOnDisk
                                                        : core::RecoveryCause::WriteFailed;
  }
  text = core::normalize_newlines(std::move(text));
  if (text.empty()) return std::nullopt;
  const std::string name(core::file_name_of(path));
  const core::UnsavedDoc copy{name.empty() ? path : name, mode, std::move(text), path, std::move(base), cause};
  if (auto stored = core::store_unsaved_doc(shell.config.unsaved_folder, key, copy); !stored) {
    core::log_warn(TARGET, "Cannot keep the text of {} as a recovery copy: {}", path, stored.error().message);
    return Unwritten{path, stored.error().message};
  }
  core::log_warn(TARGET, "Kept the text of {} as a recovery copy: the file did not get it.", path);
  return std::nullopt;
}

// A text that is neither in its file nor in the store is lost once the program ends, so the user hears of
// it first, in a native box: the window behind it stays usable, and the text can still be copied out.
void report_lost_texts(Shell& shell, const std::vector<Unwritten>& lost) {
  if (lost.empty() || !shell.notices) return;
  std::string text;
  for (const Unwritten& entry : lost) {
    if (!text.empty()) text += "\n\n";
    text += core::translate_with("native.dialogs.x_could_not_be_kept", {{"path", entry.path}, {"error", entry.error}});
  }
  shell.notices->show_message(core::translate_with("native.dialogs.edits_not_kept", {}), text);
}

}  // namespace

void before_exit(Shell& shell) {
  shell.exiting.store(true);
  std::vector<Unwritten> lost = keep_untitled_texts(shell);
  for (const std::string& id : tab_ids(shell, true)) {
    if (auto unwritten = write_or_keep(shell, id)) lost.push_back(std::move(*unwritten));
  }
  save_settings_and_session(shell);
  report_lost_texts(shell, lost);
}

void exit_async(const ShellRef& shell) {
  if (shell->exiting.exchange(true)) return;
  const bool started = core::spawn_named_thread("mirelpad-exit", [shell] {
    before_exit(*shell);
    if (shell->end_program) shell->end_program(0);
  });
  if (!started && shell->end_program) shell->end_program(0);
}

}  // namespace mirelpad::app
