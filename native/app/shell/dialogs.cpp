/*
 * Runs the native file pickers and the close of a tab, from fetching the page's text to removing
 * the tab. Each step copies what it needs from the shared state under its lock and releases the
 * lock before a picker or question opens, so a waiting user does not hold up other threads.
 * close_tab_flow marks the tab as closing, decide_close picks the text at stake and writes it or
 * asks, and the tab is removed at the end. Where both locks are needed, document_write is taken
 * before state.
 */
#include "app/shell/dialogs.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "app/shell/questions.hpp"
#include "app/shell/shell_exit.hpp"
#include "app/shell/shell_save.hpp"
#include "app/shell/shell_state.hpp"
#include "app/shell/shell_tabs.hpp"
#include "app/shell/shell_writes.hpp"
#include "core/document_file.hpp"
#include "core/file_types.hpp"
#include "core/guard.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/tab_writes.hpp"
#include "core/tabs.hpp"

namespace mirelpad::app {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::chrono::seconds SAVE_TEXT_LIMIT{10};
// When this runs out, the close goes on with the text the shell itself holds; a save that gets no
// text shows an error instead.
constexpr std::chrono::seconds CLOSE_TEXT_LIMIT{3};
constexpr std::string_view TARGET = "mirelpad_lib::shell";
constexpr std::string_view RECOVERED_PREFIX = "recovered_";

std::string tr(std::string_view key, const core::I18nParams& params = {}) { return core::translate_with(key, params); }

bool folder_exists(const std::string& path) {
  // The error_code form does not throw, so a missing or unreadable folder simply counts as absent.
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// "/a/b.md" gives "/a", "/b.md" gives "/", and a name without a slash gives none.
std::optional<std::string> parent_folder(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

// A question of the close flow: the page's kind while it is connected, else the native box with the texts
// of that kind.
std::string close_question(Shell& shell, std::string_view kind, const std::string& name) {
  if (shell.page_link->is_connected()) return page_dialog(shell, Json{{"kind", kind}, {"name", name}});
  const bool deleted = kind == "deletedOnDisk";
  return question_dialog(
      shell, tr(deleted ? "native.dialogs.file_deleted" : "native.dialogs.save_changes"),
      tr(deleted ? "native.dialogs.x_was_deleted_on_disk" : "native.dialogs.do_you_want_to_save", {{"name", name}}),
      tr("native.dialogs.save"));
}

void activate(Shell& shell, std::string_view tab_id) {
  auto state = core::lock(shell.state);  // rank 2
  // The tab may have gone since the caller last held the lock, so it is looked up again. Callers
  // activate it before a question so that the user sees which document is meant.
  if (core::find_tab(state->tabs, tab_id)) activate_tab(shell, *state, tab_id);
}

// The "save" answer of a question: the save picker; removed when a path got the text.
CloseOutcome saved_elsewhere(Shell& shell, std::string_view tab_id, std::string text) {
  return save_dialog(shell, tab_id, std::move(text)) ? CloseOutcome::Removed : CloseOutcome::KeptOpen;
}

// Turns an answer into an outcome but removes nothing itself; close_tab_flow does that. An answer
// other than "discard" or "save" keeps the tab open, so a cancelled question loses no text.
CloseOutcome answered(Shell& shell, std::string_view tab_id, const std::string& choice, std::string text) {
  if (choice == "discard") return CloseOutcome::Removed;
  if (choice == "save") return saved_elsewhere(shell, tab_id, std::move(text));
  return CloseOutcome::KeptOpen;
}

// Steps 3 to 7 of a user's close, after the page's text was asked for.
CloseOutcome decide_close(Shell& shell, std::string_view tab_id, std::optional<std::string> page,
                          std::uint64_t version) {
  std::string text;
  std::string title;
  std::optional<std::string> path;
  bool deleted = false;
  {
    auto state = core::lock(shell.state);  // rank 2
    const core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
    if (!tab) return CloseOutcome::KeptOpen;
    title = core::tab_title(*tab);
    path = tab->path;
    deleted = tab->deleted_on_disk;
    // The page's text comes first. Without it, a tab with no file falls back to shell_text, and a
    // tab with a file to its unwritten_text. shell_text serves a tab with a file only when that
    // file was deleted, since otherwise the disk still has a copy.
    std::optional<std::string> found = page;
    if (!path) {
      if (!found) found = tab->shell_text;
    } else {
      if (!found) found = tab->unwritten_text;
      if (!found && deleted) found = tab->shell_text;
    }
    // No text means there is nothing to lose. An empty text closes a tab without a file unasked,
    // but for a tab with a path it is a real edit and goes on to be written.
    if (!found || (!path && found->empty())) return CloseOutcome::Removed;
    text = std::move(*found);
  }
  if (!path) {
    activate(shell, tab_id);
    return answered(shell, tab_id, close_question(shell, "unsavedClose", title), std::move(text));
  }
  if (deleted) {
    activate(shell, tab_id);
    const std::string choice = close_question(shell, "deletedOnDisk", title);
    if (choice != "save") return answered(shell, tab_id, choice, std::move(text));
    const auto folder = parent_folder(*path);
    // Writing back to the old path is tried only while its folder exists. The text is passed as a
    // copy because the save picker below still needs it when this attempt fails.
    if (folder && folder_exists(*folder) && close_after_answer(shell, tab_id, text)) return CloseOutcome::Removed;
    return saved_elsewhere(shell, tab_id, std::move(text));
  }
  // The file is still there, so the text is written without a question; the user is asked only
  // when that fails.
  TabWrite write = write_tab_text(shell, tab_id, text, version);
  switch (write.kind) {
    case TabWrite::Kind::Written:
    // TabClosed needs no further work: close_tab_flow looks the tab up again before removing it.
    case TabWrite::Kind::TabClosed: return CloseOutcome::Removed;
    case TabWrite::Kind::ChangedOnDisk: return CloseOutcome::ChangedOnDisk;
    case TabWrite::Kind::Failed: break;
  }
  activate(shell, tab_id);
  // Reached only for Failed, the one kind that leaves the switch, and write.error must hold a
  // value then.
  return answered(shell, tab_id, save_failed_dialog(shell, *path, *write.error), std::move(text));
}

}  // namespace

std::vector<host::FileFilter> file_filters() {
  std::vector<std::string> all;
  // substr(1) drops the first character, turning ".md" into "md". An empty extension in the table
  // would make it throw.
  for (const core::FileTypeEntry& row : core::file_type_table()) all.emplace_back(row.extension.substr(1));
  return {
      {"All supported files", all},
      {"Markdown", core::extensions_of_kind(core::FileKind::Markdown)},
      {"Text and logs", core::extensions_of_kind(core::FileKind::Text)},
      {"Data and config", core::extensions_of_kind(core::FileKind::Data)},
      {"CSV and TSV", core::extensions_of_kind(core::FileKind::Table)},
      {"All files", {"*"}},
  };
}

std::vector<std::string> open_dialog(Shell& shell, bool multiple) {
  std::optional<std::string> folder;
  {
    auto state = core::lock(shell.state);  // rank 2
    if (const core::ShellTab* tab = core::active_tab(state->tabs)) folder = core::tab_folder(*tab);
  }
  // Without a notices object the result is an empty list, and callers must be ready for that.
  return shell.notices ? shell.notices->choose_files(multiple, folder) : std::vector<std::string>{};
}

std::optional<std::string> folder_dialog(Shell& shell, const std::optional<std::string>& default_path) {
  std::optional<std::string> start;
  if (default_path && core::absolute_windows_path(*default_path) && folder_exists(*default_path)) start = default_path;
  if (!shell.notices) return std::nullopt;
  return shell.notices->choose_folder(tr("native.dialogs.folder_for_new_sheets"), start);
}

std::optional<SaveSuggestion> save_suggestion(Shell& shell, std::string_view tab_id) {
  auto state = core::lock(shell.state);  // rank 2
  const core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
  if (!tab) return std::nullopt;
  const std::string title = core::tab_title(*tab);
  std::optional<std::string> recovered;
  if (auto from = state->recovered_from.find(tab->id); from != state->recovered_from.end()) recovered = from->second;
  SaveSuggestion suggestion;
  const std::string_view recovered_name = recovered ? core::file_name_of(*recovered) : std::string_view();
  // A recovered tab is named after the file it came from. If it has no path and its title already
  // starts with "recovered_", that title is kept.
  if (!recovered_name.empty()) {
    suggestion.name = !tab->path && title.starts_with(RECOVERED_PREFIX) ? title : std::string(recovered_name);
  } else {
    // A tab without a file gets an extension added, so a title "Note" is suggested as "Note.md".
    suggestion.name = tab->path ? title : title + ".md";
  }
  suggestion.folder = core::tab_folder(*tab);
  // The tab's own folder goes first; the recovered file's folder is only a substitute, and only
  // while it exists.
  if (!suggestion.folder && recovered) {
    if (auto folder = parent_folder(*recovered); folder && folder_exists(*folder)) suggestion.folder = folder;
  }
  return suggestion;
}

std::optional<std::string> save_dialog(Shell& shell, std::string_view tab_id, std::string text) {
  const auto suggestion = save_suggestion(shell, tab_id);
  if (!suggestion || !shell.notices) return std::nullopt;
  auto path = shell.notices->choose_save_path(suggestion->name, suggestion->folder);
  if (!path) return std::nullopt;
  // A cancelled picker and a failed save both end in none, so a close flow keeps the tab open
  // either way. Only the failure shows a message.
  if (auto saved = save_as_path(shell, tab_id, *path, std::move(text)); !saved) {
    message_dialog(shell, tr("native.dialogs.cannot_save"), core::render_message(saved.error()));
    return std::nullopt;
  }
  return path;
}

std::optional<std::string> save_or_ask(Shell& shell, std::string_view tab_id) {
  auto text = flush_tab_text(shell, tab_id, SAVE_TEXT_LIMIT);
  if (!text) {
    message_dialog(shell, tr("native.dialogs.cannot_save"), tr("native.dialogs.the_editor_did_not_answer"));
    return std::nullopt;
  }
  return save_dialog(shell, tab_id, std::move(*text));
}

void show_write_error(Shell& shell, std::string_view tab_id) {
  std::string path;
  std::optional<core::ApiError> error;
  {
    auto state = core::lock(shell.state);  // rank 2
    const core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
    if (!tab) return;
    path = tab->path.value_or("");
    error = tab->last_write_error;
  }
  if (!error || error->message.empty()) return;
  message_dialog(shell, tr("native.dialogs.cannot_save"), fmt::format("{}\n{}", path, core::render_message(*error)));
}

bool close_after_answer(Shell& shell, std::string_view tab_id, std::string text) {
  // Held from building the request to applying its result, so that another writer taking this lock
  // cannot come between. The state lock is released during the disk write, which may be slow.
  auto write_lock = core::lock(shell.document_write);  // rank 1
  core::WriteRequest request;
  {
    auto state = core::lock(shell.state);  // rank 2
    core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
    if (!tab || !tab->path) return false;
    request = core::make_write_request_for_text(*tab, *tab->path, std::move(text), tab->form);
  }
  const core::WriteOutcome outcome = core::write_document_file(request);
  auto state = core::lock(shell.state);  // rank 2
  // The earlier pointer is not reused, because the tab may have been closed or moved while the
  // state was unlocked.
  core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
  if (!tab) return false;
  const core::WriteReport report = core::apply_write_result(*tab, request, outcome);
  keep_held_text(shell, *tab);
  // The file was changed from outside. The change is sent on and the answer is false, which makes
  // decide_close offer the save picker.
  if (const auto* change = std::get_if<core::write_report::OutsideChange>(&report)) {
    send_external(shell, *state, write_event::External{change->id, change->text, change->version, tab->written_seq});
    return false;
  }
  // NothingNeeded counts as success as well, since no text is left to write.
  return std::holds_alternative<core::write_report::Written>(report) ||
         std::holds_alternative<core::write_report::NothingNeeded>(report);
}

CloseOutcome close_tab_flow(const ShellRef& shell, std::string_view tab_id) {
  {
    auto state = core::lock(shell->state);  // rank 2
    if (!core::find_tab(state->tabs, tab_id)) return CloseOutcome::KeptOpen;
    // A second close of the same tab ends here, so one tab does not get two questions at once.
    if (std::ranges::find(state->closing_tabs, tab_id) != state->closing_tabs.end()) return CloseOutcome::KeptOpen;
    state->closing_tabs.emplace_back(tab_id);
    state->user_closing_tabs.emplace_back(tab_id);
  }
  // Read before the page is asked for its text; write_tab_text later gets this number together
  // with that text.
  const std::uint64_t version = tab_version(*shell, tab_id).value_or(0);
  std::optional<std::string> page = flush_tab_text(*shell, tab_id, CLOSE_TEXT_LIMIT);
  const CloseOutcome outcome = decide_close(*shell, tab_id, std::move(page), version);

  bool last_went = false;
  {
    auto state = core::lock(shell->state);  // rank 2
    // Both marks must come off for every outcome. A return added between marking and this point
    // would leave the tab refusing later closes.
    std::erase(state->closing_tabs, tab_id);
    std::erase(state->user_closing_tabs, tab_id);
    // The tab may have gone while a question was open, so it is removed only if it is still there.
    // last_went is set only when this flow took away the last one.
    if (outcome == CloseOutcome::Removed && core::find_tab(state->tabs, tab_id)) {
      remove_tab(*shell, *state, tab_id, true);
      last_went = state->tabs.tabs.empty();
    }
  }
  // Called after the state lock is released, so the exit does not start under it.
  if (last_went) exit_async(shell);
  return outcome;
}

}  // namespace mirelpad::app
