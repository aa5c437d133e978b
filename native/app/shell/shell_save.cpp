/*
 * Writes tab texts to files for a save, a save under another path, a rename and an agent's close.
 * The usual path reads the tab's version, fetches the text from the page and calls write_tab_text,
 * which builds a request under the state lock, writes the file without it and applies the result
 * under it again. Since the state lock is released between these steps, the tab is looked up by id
 * after each gap and may be gone. The document write lock (rank 1) is taken before the state lock
 * (rank 2), and the page is asked for text with neither held.
 */
#include "app/shell/shell_save.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <variant>

#include <fmt/format.h>

#include "app/shell/shell_state.hpp"
#include "app/shell/shell_tabs.hpp"
#include "app/shell/shell_writes.hpp"
#include "core/document_file.hpp"
#include "core/document_replace.hpp"
#include "core/file_types.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/tab_writes.hpp"
#include "core/tabs.hpp"
#include "core/utf8_text.hpp"
#include "core/view_mode_store.hpp"
#include "platform/file_modes.hpp"
#include "platform/files.hpp"

namespace mirelpad::app {
namespace {

using core::ApiError;
using core::ApiErrorKind;

// How long the page may take to hand over its text. A close waits less than a save, and it can
// fall back on the text the shell holds.
constexpr std::chrono::seconds SAVE_TEXT_LIMIT{10};
constexpr std::chrono::seconds CLOSE_TEXT_LIMIT{3};
constexpr std::string_view TARGET = "mirelpad_lib::shell";
constexpr std::size_t NAME_BYTE_LIMIT = 256;
constexpr std::array<std::string_view, 4> RESERVED_NAMES = {"CON", "PRN", "AUX", "NUL"};

std::unexpected<ApiError> tab_closed() {
  return std::unexpected(core::localized_error("native.shell.the_tab_closed", {}));
}

core::ApiError no_such_tab(std::string_view tab_id) {
  return ApiError::of_kind(ApiErrorKind::NoSuchTab, fmt::format("No tab with id \"{}\".", tab_id));
}

// The tab's own last error says more than the general message, which serves only when none was
// recorded.
core::ApiError write_failed(const core::ShellTab& tab) {
  return tab.last_write_error ? *tab.last_write_error : core::localized_error("native.shell.the_write_failed", {});
}

// What an agent's close does with the tab's text; the outcome true removes the tab.
core::ApiResult<bool> close_outcome(Shell& shell, std::string_view tab_id, const std::optional<core::SharedText>& page,
                                    std::uint64_t version) {
  core::SharedText text;
  {
    auto state = core::lock(shell.state);  // rank 2
    const core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
    // The tab has gone already, so there is nothing left for the caller to remove.
    if (!tab) return false;
    const std::string title = core::tab_title(*tab);
    if (!tab->path) {
      // The page's text decides when the page answered; otherwise the shell's last copy does, and
      // a tab with no copy counts as empty.
      const bool empty = page ? page->empty() : tab->shell_text.value_or("").empty();
      if (!empty || tab->kept) {
        return std::unexpected(ApiError::of_kind(
            ApiErrorKind::UnsavedText,
            fmt::format(
                "{} has unsaved text and no file, so it stays open. Save it to a path first, or ask the user to "
                "close it.",
                title)));
      }
      return true;
    }
    // Without an answer from the page, only text not yet written matters. For a deleted file even
    // written text is at stake, so the shell's copy is used as well.
    std::optional<core::SharedText> found = page ? page : tab->unwritten_text;
    if (!found && tab->deleted_on_disk) found = tab->shell_text;
    // Nothing is waiting to be written and the file was not deleted, so the tab can go without a
    // write.
    if (!found) return true;
    // A close does not bring a deleted file back: the tab stays open unless its text is empty.
    if (tab->deleted_on_disk) {
      if (found->empty()) return true;
      return std::unexpected(ApiError::plain(fmt::format(
          "The file of {} was deleted, and its text is nowhere else, so the tab stays open. Save it to a path first, "
          "or ask the user to close it.",
          title)));
    }
    // The text is carried out of this block because write_tab_text takes the rank 1 lock first;
    // calling it with the state lock held would reverse the lock order.
    text = std::move(*found);
  }
  TabWrite write = write_tab_text(shell, tab_id, std::move(text), version);
  switch (write.kind) {
    case TabWrite::Kind::Written:
    // A tab that vanished during the write is as closed as was asked, so it counts as success.
    case TabWrite::Kind::TabClosed: return true;
    case TabWrite::Kind::ChangedOnDisk:
      return std::unexpected(ApiError::of_kind(
          ApiErrorKind::ChangedOnDisk,
          "Not closed. Another program changed this file just before your close. The tab now holds that change as "
          "well. Read the tab again, then close it."));
    case TabWrite::Kind::Failed: break;
  }
  // write_tab_text sets an error with each Failed result, which this dereference relies on.
  return std::unexpected(*write.error);
}

std::unexpected<ApiError> refused(std::string_view key, core::I18nParams params = {}) {
  return std::unexpected(core::localized_error(key, std::move(params)));
}

std::string trimmed(std::string_view text) {
  // The parameter is unsigned because isspace is undefined for negative values, which bytes of
  // non-ASCII UTF-8 text can be as plain char.
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool is_reserved_stem(std::string_view stem) {
  for (std::string_view reserved : RESERVED_NAMES) {
    if (core::equals_ignore_ascii_case(stem, reserved)) return true;
  }
  // "COM1" to "COM9" and "LPT1" to "LPT9" are reserved, while "COM0" and "COM10" pass. The size
  // test comes first so that stem[3] exists.
  if (stem.size() != 4 || stem[3] < '1' || stem[3] > '9') return false;
  return core::equals_ignore_ascii_case(stem.substr(0, 3), "COM") ||
         core::equals_ignore_ascii_case(stem.substr(0, 3), "LPT");
}

// The name checks of a rename, in their order; the final name, with the old extension when it had none.
core::ApiResult<std::string> checked_file_name(std::string_view given, std::string_view old_extension) {
  // The order matters: blanks go first so that a name of blanks counts as empty, and name.back()
  // below needs a name that is not empty. " report " with the old extension ".txt" ends as
  // "report.txt".
  std::string name = trimmed(given);
  if (name.empty()) return refused("native.rename.the_name_is_empty");
  if (name.find_first_of("\\/") != std::string::npos) return refused("native.rename.give_a_file_name_not");
  // As unsigned values, the bytes of non-ASCII letters are 0x80 or more and are not mistaken for
  // control characters.
  for (unsigned char c : name) {
    if (c < 0x20 || std::string_view("\"*:<>?|").find(static_cast<char>(c)) != std::string_view::npos) {
      return refused("native.rename.file_names_cannot_contain");
    }
  }
  if (name == "." || name == ".." || name.back() == '.') return refused("native.rename.the_name_cannot_end_with");
  if (core::extension_of(name).empty()) name += old_extension.empty() ? std::string(".md") : std::string(old_extension);
  // The stem ends at the first dot, not the last, because Windows reserves a device name whatever
  // follows it: "con.tar.gz" is refused for "con". Blanks before the dot are dropped too, so "NUL
  // .txt" is caught.
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && std::isspace(static_cast<unsigned char>(stem.back()))) stem.pop_back();
  if (is_reserved_stem(stem)) return refused("native.rename.windows_does_not_allow_x", {{"stem", stem}});
  // The length is taken after the extension was added and counts bytes, not characters: 255 pass,
  // 256 do not.
  if (name.size() >= NAME_BYTE_LIMIT) return refused("native.rename.the_name_is_too_long");
  return name;
}

Json saved_message(const core::ShellTab& tab) {
  Json message{{"type", "saved"}, {"docId", tab.id}, {"path", tab.path ? Json(*tab.path) : Json(nullptr)}};
  auto folder = core::tab_folder(tab);
  message["dir"] = folder ? Json(*folder) : Json(nullptr);
  return message;
}

// A new path's view mode: another extension gives its type's default mode.
void update_mode_after_path(Shell& shell, core::ShellTab& tab, std::string_view old_path) {
  // With the same extension the tab keeps the mode it has. The tab must have its new path by now,
  // as the path is dereferenced; a first save passes an empty old path.
  if (core::same_extension(old_path, *tab.path)) return;
  set_tab_mode(tab, core::default_view_mode(*tab.path));
  shell.send(mode_message(tab));
}

void move_recovery_entry(ShellState& state, std::string_view old_path, std::string_view new_path) {
  // The map node is taken out so that its key can be changed without copying the entry. If the new
  // path already has an offer, the moved one replaces it.
  auto entry = state.recoveries.extract(core::to_nfc(old_path));
  if (entry.empty()) return;
  entry.key() = core::to_nfc(new_path);
  state.recoveries.insert_or_assign(entry.key(), std::move(entry.mapped()));
}

}  // namespace

TabWrite write_tab_text(Shell& shell, std::string_view tab_id, core::SharedText text, std::uint64_t version) {
  auto write_lock = core::lock(shell.document_write);  // rank 1
  core::WriteRequest request;
  {
    auto state = core::lock(shell.state);  // rank 2
    core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
    if (!tab) return {TabWrite::Kind::TabClosed, std::nullopt};
    auto made = core::make_write_request(*tab, std::move(text), true, version);
    if (!made) {
      // A version that no longer fits the tab is reported like an outside change found at the
      // write, so callers handle one case.
      if (made.error() == core::WriteRequestRefusal::Stale) return {TabWrite::Kind::ChangedOnDisk, std::nullopt};
      return {TabWrite::Kind::Failed, write_failed(*tab)};
    }
    request = std::move(*made);
  }
  // The disk is written without the state lock, so a slow disk does not block the rest of the
  // shell. The write lock is still held and keeps other writes that take it from overlapping.
  const core::WriteOutcome outcome = core::write_document_file(request);
  auto state = core::lock(shell.state);  // rank 2
  core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
  if (!tab) return {TabWrite::Kind::TabClosed, std::nullopt};
  const core::WriteReport report = core::apply_write_result(*tab, request, outcome);
  // These two steps run for each outcome, before the report is examined, so a failed write goes
  // through them as well.
  keep_held_text(shell, *tab);
  settle_disk_version(shell, *tab);
  // The other program's text goes to the page together with the tab's written_seq, and the caller
  // learns that its own text was not simply written.
  if (const auto* change = std::get_if<core::write_report::OutsideChange>(&report)) {
    send_external(shell, *state, write_event::External{change->id, change->text, change->version, tab->written_seq});
    return {TabWrite::Kind::ChangedOnDisk, std::nullopt};
  }
  // A dropped write counts as a failure, since the caller's text did not reach the file by this
  // call.
  if (std::holds_alternative<core::write_report::Failed>(report) ||
      std::holds_alternative<core::write_report::Dropped>(report)) {
    return {TabWrite::Kind::Failed, write_failed(*tab)};
  }
  return {TabWrite::Kind::Written, std::nullopt};
}

core::ApiResult<void> save_tab(Shell& shell, std::string_view tab_id) {
  {
    auto state = core::lock(shell.state);  // rank 2
    const core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
    // Both checks come before the page is asked, so a wrong id or a tab without a file does not
    // cost the wait for its text.
    if (!tab) return std::unexpected(no_such_tab(tab_id));
    if (!tab->path) return std::unexpected(ApiError::plain("The tab has no file yet. Give a path to save it."));
  }
  // The version is read before the text. If an outside change arrives between the two, the older
  // version goes with the text and the write can be refused; read afterwards, it would pass the
  // text off as newer than it is.
  const std::uint64_t version = tab_version(shell, tab_id).value_or(0);
  auto text = page_text(shell, tab_id, SAVE_TEXT_LIMIT);
  if (!text) return std::unexpected(text.error());
  TabWrite write = write_tab_text(shell, tab_id, std::move(*text), version);
  switch (write.kind) {
    case TabWrite::Kind::TabClosed: return tab_closed();
    case TabWrite::Kind::ChangedOnDisk:
      return std::unexpected(ApiError::of_kind(
          ApiErrorKind::ChangedOnDisk,
          "Not saved. Another program changed this file just before your save. The tab now holds that change as "
          "well, and auto save writes the result. Read the tab again before you edit it."));
    case TabWrite::Kind::Failed: return std::unexpected(*write.error);
    case TabWrite::Kind::Written: break;
  }
  auto state = core::lock(shell.state);  // rank 2
  core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
  if (!tab) return tab_closed();
  // Only a write that succeeded gets here, so the mark stays after a failure or an outside change.
  tab->dirty = false;
  send_tab_state(shell, *state);
  return {};
}

core::ApiResult<SaveOutcome> save_tab_quietly(Shell& shell, std::string_view tab_id) {
  auto saved = save_tab(shell, tab_id);
  if (saved) return SaveOutcome::Saved;
  // Of the failures, only an unknown tab id stays an error; the others become outcomes, and their
  // messages are dropped.
  if (saved.error().kind == ApiErrorKind::NoSuchTab) return std::unexpected(saved.error());
  return saved.error().kind == ApiErrorKind::ChangedOnDisk ? SaveOutcome::ChangedOnDisk : SaveOutcome::NotSaved;
}

core::ApiResult<void> save_as_path(Shell& shell, std::string_view tab_id, std::string_view raw_path,
                                   std::optional<std::string> text) {
  // A path that is refused needs no text from the page.
  auto path = absolute_path_param(raw_path);
  if (!path) return std::unexpected(path.error());
  if (!text) {
    auto latest = page_text(shell, tab_id, SAVE_TEXT_LIMIT);
    if (!latest) return std::unexpected(latest.error());
    text = std::move(*latest);
  }
  // Taken only once the text is there, so that waiting for the page does not hold up other writes.
  auto write_lock = core::lock(shell.document_write);  // rank 1
  core::WriteRequest request;
  {
    auto state = core::lock(shell.state);  // rank 2
    const core::ShellTab* holder = core::tab_by_path(state->tabs, *path);
    // Two tabs must not share one file. The tab's own path is allowed, which makes this a plain
    // save.
    if (holder && holder->id != tab_id) return refused("native.shell.x_is_open_in_another", {{"path", *path}});
    const std::string folder = std::filesystem::path(*path).parent_path().string();
    // The chosen path may lie in a folder that does not exist yet, so it is made before the write.
    if (auto made = platform::create_folders(folder, platform::document_mode(0777)); !made) {
      return std::unexpected(core::describe_file_error(core::IoError::system(made.error())));
    }
    core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
    if (!tab) return tab_closed();
    // The request is made for the given path and passes no version, unlike the one in
    // write_tab_text; the tab's form goes along with the text.
    request = core::make_write_request_for_text(*tab, *path, std::move(*text), tab->form);
  }
  const core::WriteOutcome outcome = core::write_document_file(request);
  auto state = core::lock(shell.state);  // rank 2
  core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
  if (!tab) return tab_closed();
  const core::WriteReport report = core::apply_write_result(*tab, request, outcome);
  keep_held_text(shell, *tab);
  if (std::holds_alternative<core::write_report::Failed>(report) ||
      std::holds_alternative<core::write_report::Dropped>(report)) {
    // The path stands on the first line because it is the one just asked for, which the tab does
    // not have yet.
    return std::unexpected(ApiError::plain(fmt::format("{}\n{}", *path, core::render_message(write_failed(*tab)))));
  }
  // The old path is copied before the tab gets the new one; the mode, the offer, the watch and the
  // stored view mode below all need it.
  const std::optional<std::string> old_path = tab->path;
  tab->shell_text = request.text;
  tab->length = core::utf16_length(request.text);
  // A first save counts as a move as well, but then there is no old path to carry anything over
  // from.
  const bool moved = !old_path || !core::same_path(*old_path, *path);
  if (moved) {
    tab->path = *path;
    tab->through_link = core::is_symbolic_link(*path);
    if (const auto* written = std::get_if<core::write_outcome::Written>(&outcome)) tab->folder = written->folder;
  }
  tab->dirty = false;
  // The text is in its file by now; before the write succeeded, this copy could have been the only
  // one.
  forget_unsaved_copy(shell, *tab);
  shell.send(saved_message(*tab));
  update_mode_after_path(shell, *tab, old_path.value_or(""));
  if (moved) {
    if (old_path) move_recovery_entry(*state, *old_path, *path);
    if (shell.watch) {
      if (old_path) shell.watch->unwatch_path(*old_path);
      shell.watch->watch_path(*path);
    }
    if (old_path) core::move_view_mode(state->view_mode_store, *old_path, *path);
  }
  wake_settings_writer(shell);
  send_tab_state(shell, *state);
  return {};
}

core::ApiResult<void> rename_tab_file(Shell& shell, std::string_view tab_id, std::string_view given) {
  std::string old_path;
  std::string folder;
  bool deleted = false;
  {
    auto state = core::lock(shell.state);  // rank 2
    const core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
    if (!tab) return std::unexpected(no_such_tab(tab_id));
    auto tab_folder = core::tab_folder(*tab);
    if (!tab->path || !tab_folder) return refused("native.shell.the_tab_has_no_file");
    old_path = *tab->path;
    folder = *tab_folder;
    deleted = tab->deleted_on_disk;
  }
  auto name = checked_file_name(given, core::extension_of(old_path));
  if (!name) return std::unexpected(name.error());
  const std::string new_path = core::join_path(folder, *name);
  // Giving the current name again is a success with nothing written or sent.
  if (new_path == old_path) return {};
  // When both spellings name the same path, the file found at the new one would be the tab's own,
  // and these checks would refuse the rename.
  if (!core::same_path(new_path, old_path)) {
    if (platform::lstat_path(new_path)) return refused("native.shell.x_already_exists_in_this", {{"file_name", *name}});
    // Asked in addition to the disk: a tab whose file was deleted still holds its path although
    // nothing is found there.
    if (core::tab_by_path(core::lock(shell.state)->tabs, new_path)) {  // rank 2
      return refused("native.shell.x_is_open_in_another_2", {{"file_name", *name}});
    }
  }
  // The latest text is written under the old name first, so that the rename carries it along. For
  // a file marked as deleted this is skipped, as a write could create it anew.
  if (!deleted) {
    const std::uint64_t version = tab_version(shell, tab_id).value_or(0);
    auto text = page_text(shell, tab_id, SAVE_TEXT_LIMIT);
    if (!text) return std::unexpected(text.error());
    TabWrite write = write_tab_text(shell, tab_id, std::move(*text), version);
    if (write.kind == TabWrite::Kind::TabClosed) return tab_closed();
    // After an outside change the file and the tab hold the other program's text; the rename goes on.
    if (write.kind == TabWrite::Kind::Failed) return std::unexpected(*write.error);
  }
  // The lock is taken only here because write_tab_text above takes it itself. From here to the end
  // no other holder can write to the old path.
  auto write_lock = core::lock(shell.document_write);  // rank 1
  if (!platform::lstat_path(old_path))
    return refused("native.shell.x_is_not_on_disk", {{"", std::string(core::file_name_of(old_path))}});
  auto state = core::lock(shell.state);  // rank 2
  // The watch ends before the rename, so that the old name's disappearance is not taken for a
  // deletion; when the rename fails, it is set again.
  if (shell.watch) shell.watch->unwatch_path(old_path);
  // This also catches a file that appeared at the new name after the earlier check, instead of
  // overwriting it.
  if (auto renamed = core::rename_no_replace(old_path, new_path); !renamed) {
    if (shell.watch) shell.watch->watch_path(old_path);
    if (renamed.error().already_exists())
      return refused("native.shell.x_already_exists_in_this", {{"file_name", *name}});
    return std::unexpected(core::describe_file_error(renamed.error()));
  }
  if (shell.watch) shell.watch->watch_path(new_path);
  // This list and the stored view modes go by path, not by tab, so they are updated before the tab
  // is looked up and stay right even if it has closed.
  auto sheet = std::ranges::find(state->new_sheet_files, core::to_nfc(old_path));
  if (sheet != state->new_sheet_files.end()) *sheet = core::to_nfc(new_path);
  core::move_view_mode(state->view_mode_store, old_path, new_path);
  core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
  if (!tab) return tab_closed();
  tab->path = new_path;
  shell.send(saved_message(*tab));
  update_mode_after_path(shell, *tab, old_path);
  move_recovery_entry(*state, old_path, new_path);
  wake_settings_writer(shell);
  send_tab_state(shell, *state);
  core::log_info(TARGET, "Renamed {} to {}", old_path, new_path);
  return {};
}

core::ApiResult<bool> agent_close_tab(Shell& shell, std::string_view tab_id) {
  {
    auto state = core::lock(shell.state);  // rank 2
    if (!core::find_tab(state->tabs, tab_id)) return false;
    // A close of this tab is already running.
    if (std::ranges::find(state->closing_tabs, tab_id) != state->closing_tabs.end()) return false;
    // The mark makes a second close of this tab return at once. No return lies between here and
    // its removal below, so a refused close does not leave it behind.
    state->closing_tabs.emplace_back(tab_id);
  }
  // As in save_tab, the version is read before the text so that a change in between can be
  // noticed.
  const std::uint64_t version = tab_version(shell, tab_id).value_or(0);
  // No text from the page does not end the close; close_outcome then decides by what the shell
  // holds.
  const std::optional<core::SharedText> page = flush_tab_text(shell, tab_id, CLOSE_TEXT_LIMIT);
  core::ApiResult<bool> outcome = close_outcome(shell, tab_id, page, version);

  bool last_went = false;
  {
    auto state = core::lock(shell.state);  // rank 2
    std::erase(state->closing_tabs, tab_id);
    // The tab is removed only for the outcome true; an error or false leaves the list as it is. A
    // false from remove_tab is taken to mean that the last tab went.
    if (outcome && *outcome) last_went = !remove_tab(shell, *state, tab_id, false);
  }
  // The new tab is made after the block above has released the state lock, and it keeps the window
  // from being left without a tab.
  if (last_went) new_untitled_tab(shell, true);
  return outcome;
}

}  // namespace mirelpad::app
