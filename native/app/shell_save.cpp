/*
 * Brings the page's latest text of a tab to its file, for a save or for an agent's close. Both
 * note the tab's version, ask the page for its text without a lock, and hand text and version to
 * write_tab_text, which does the write and reports one of four outcomes. The document write lock
 * is taken before the state lock, and the state lock is let go for each wait and for the disk
 * write. A tab can therefore vanish in between, so it is looked up again after each such gap.
 */
#include "app/shell_save.hpp"

#include <algorithm>
#include <chrono>
#include <variant>

#include <fmt/format.h>

#include "app/shell_state.hpp"
#include "app/shell_tabs.hpp"
#include "app/shell_writes.hpp"
#include "core/document_file.hpp"
#include "core/i18n.hpp"
#include "core/tabs.hpp"

namespace mirelpad::app {
namespace {

using core::ApiError;
using core::ApiErrorKind;

// A save fails when the page's text does not come, while a close can go on with what the shell
// itself holds.
constexpr std::chrono::seconds SAVE_TEXT_LIMIT{10};
constexpr std::chrono::seconds CLOSE_TEXT_LIMIT{3};

std::unexpected<ApiError> tab_closed() { return std::unexpected(core::localized_error("native.shell.the_tab_closed", {})); }

core::ApiError no_such_tab(std::string_view tab_id) {
  return ApiError::of_kind(ApiErrorKind::NoSuchTab, fmt::format("No tab with id \"{}\".", tab_id));
}

// The general message stands in when the tab has no recorded error.
core::ApiError write_failed(const core::ShellTab& tab) {
  return tab.last_write_error ? *tab.last_write_error : core::localized_error("native.shell.the_write_failed", {});
}

// What an agent's close does with the tab's text; the outcome true removes the tab.
core::ApiResult<bool> close_outcome(Shell& shell, std::string_view tab_id, const std::optional<std::string>& page,
                                    std::uint64_t version) {
  // Filled under the state lock and written after it: write_tab_text takes the document write lock
  // first, so calling it with the state lock held would turn the lock order round.
  std::string text;
  {
    auto state = core::lock(shell.state);  // rank 2
    const core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
    if (!tab) return false;
    const std::string title = core::tab_title(*tab);
    if (!tab->path) {
      // An answer from the page counts even when it is empty: with page "" and shell_text "abc"
      // the result is "". The older text is used only when the page gave no answer.
      const std::string kept = page.value_or(tab->shell_text.value_or(""));
      if (!kept.empty() || tab->kept) {
        return std::unexpected(ApiError::of_kind(
            ApiErrorKind::UnsavedText,
            fmt::format("{} has unsaved text and no file, so it stays open. Save it to a path first, or ask the user to "
                        "close it.",
                        title)));
      }
      return true;
    }
    // Without an answer from the page, only a text that has not reached the file still matters.
    // When there is none, the tab closes and the file is not touched.
    std::optional<std::string> found = page ? page : tab->unwritten_text;
    if (!found && tab->deleted_on_disk) found = tab->shell_text;
    if (!found) return true;
    // No write is tried for a deleted file, so a close does not create it again. An empty text is
    // no loss and lets the tab go.
    if (tab->deleted_on_disk) {
      if (found->empty()) return true;
      return std::unexpected(ApiError::plain(fmt::format(
          "The file of {} was deleted, and its text is nowhere else, so the tab stays open. Save it to a path first, "
          "or ask the user to close it.",
          title)));
    }
    text = std::move(*found);
  }
  TabWrite write = write_tab_text(shell, tab_id, std::move(text), version);
  switch (write.kind) {
    case TabWrite::Kind::Written:
    case TabWrite::Kind::TabClosed:
      return true;
    case TabWrite::Kind::ChangedOnDisk:
      return std::unexpected(ApiError::of_kind(
          ApiErrorKind::ChangedOnDisk,
          "Not closed. Another program changed this file just before your close. The tab now holds that change as "
          "well. Read the tab again, then close it."));
    case TabWrite::Kind::Failed:
      break;
  }
  // Only Failed gets here, and write_tab_text fills the error in both places where it returns
  // Failed.
  return std::unexpected(*write.error);
}

}  // namespace

// The document write lock is held from the request to the recorded result, so that no other holder
// of it can write in between.
TabWrite write_tab_text(Shell& shell, std::string_view tab_id, std::string text, std::uint64_t version) {
  auto write_lock = core::lock(shell.document_write);  // rank 1
  core::WriteRequest request;
  {
    auto state = core::lock(shell.state);  // rank 2
    core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
    if (!tab) return {TabWrite::Kind::TabClosed, std::nullopt};
    auto made = core::make_write_request(*tab, std::move(text), true, version);
    if (!made) {
      // Refused before the file is touched, but reported like a change found on disk, since the
      // caller's text lacks that change in both cases.
      if (made.error() == core::WriteRequestRefusal::Stale) return {TabWrite::Kind::ChangedOnDisk, std::nullopt};
      return {TabWrite::Kind::Failed, write_failed(*tab)};
    }
    request = std::move(*made);
  }
  // The disk is written with the state lock free, so a slow disk does not hold up the rest of the
  // shell.
  const core::WriteOutcome outcome = core::write_document_file(request);
  auto state = core::lock(shell.state);  // rank 2
  core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
  // The tab closed during the write. The outcome has no tab to be recorded on, and TabClosed does
  // not tell the caller whether the file was written.
  if (!tab) return {TabWrite::Kind::TabClosed, std::nullopt};
  const core::WriteReport report = core::apply_write_result(*tab, request, outcome);
  if (const auto* change = std::get_if<core::write_report::OutsideChange>(&report)) {
    // Sent while the state lock is still held, as send_external requires.
    send_external(shell, *state, write_event::External{change->id, change->text, change->version, tab->written_seq});
    return {TabWrite::Kind::ChangedOnDisk, std::nullopt};
  }
  if (std::holds_alternative<core::write_report::Failed>(report) || std::holds_alternative<core::write_report::Dropped>(report)) {
    return {TabWrite::Kind::Failed, write_failed(*tab)};
  }
  return {TabWrite::Kind::Written, std::nullopt};
}

core::ApiResult<void> save_tab(Shell& shell, std::string_view tab_id) {
  {
    // Checked before the page is asked, so that an unknown tab or one without a file is refused at
    // once instead of after a wait.
    auto state = core::lock(shell.state);  // rank 2
    const core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
    if (!tab) return std::unexpected(no_such_tab(tab_id));
    if (!tab->path) return std::unexpected(ApiError::plain("The tab has no file yet. Give a path to save it."));
  }
  // Read before the text, never after it. If the tab is at version 4 here and another program's
  // change makes it 5 during the wait, the text goes out with 4 and can be refused as stale. Read
  // afterwards, the version would be 5 and would vouch for a text that may lack the change.
  const std::uint64_t version = tab_version(shell, tab_id).value_or(0);
  auto text = page_text(shell, tab_id, SAVE_TEXT_LIMIT);
  if (!text) return std::unexpected(text.error());
  TabWrite write = write_tab_text(shell, tab_id, std::move(*text), version);
  switch (write.kind) {
    case TabWrite::Kind::TabClosed:
      return tab_closed();
    case TabWrite::Kind::ChangedOnDisk:
      return std::unexpected(ApiError::of_kind(
          ApiErrorKind::ChangedOnDisk,
          "Not saved. Another program changed this file just before your save. The tab now holds that change as "
          "well, and auto save writes the result. Read the tab again before you edit it."));
    case TabWrite::Kind::Failed:
      return std::unexpected(*write.error);
    case TabWrite::Kind::Written:
      break;
  }
  auto state = core::lock(shell.state);  // rank 2
  core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
  if (!tab) return tab_closed();
  // Cleared only once the text has reached the file; each failing path above returns with the mark
  // unchanged.
  tab->dirty = false;
  send_tab_state(shell, *state);
  return {};
}

core::ApiResult<bool> agent_close_tab(Shell& shell, std::string_view tab_id) {
  {
    // The search and the entry in closing_tabs happen under one lock, so of two closes at the same
    // time only one goes on.
    auto state = core::lock(shell.state);  // rank 2
    if (!core::find_tab(state->tabs, tab_id)) return false;
    // A close of this tab is already running.
    if (std::ranges::find(state->closing_tabs, tab_id) != state->closing_tabs.end()) return false;
    state->closing_tabs.emplace_back(tab_id);
  }
  const std::uint64_t version = tab_version(shell, tab_id).value_or(0);
  const std::optional<std::string> page = flush_tab_text(shell, tab_id, CLOSE_TEXT_LIMIT);
  core::ApiResult<bool> outcome = close_outcome(shell, tab_id, page, version);

  bool last_went = false;
  {
    auto state = core::lock(shell.state);  // rank 2
    // Taken out whatever the outcome was. An entry left behind would make each later agent close
    // of this tab return false.
    std::erase(state->closing_tabs, tab_id);
    if (outcome && *outcome) last_went = !remove_tab(shell, *state, tab_id, false);
  }
  // Called after the block has released the state lock. It runs only when remove_tab returned
  // false, which is taken to mean that the last tab went.
  if (last_went) new_untitled_tab(shell, true);
  return outcome;
}

}  // namespace mirelpad::app
