/*
 * Keeps the offers of kept texts in a map by NFC path and settles them, either as an untitled tab
 * or by deletion from the store. recovery_action holds the document write lock and passes to
 * restore_recovery, which takes the state lock twice, before and after its store write, so a
 * caller must not hold that lock. The store is changed first and the offer in memory is dropped
 * after it, so a failed store step leaves an offer that can be tried again.
 */
#include "app/shell/shell_recovery.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "app/shell/shell_state.hpp"
#include "app/shell/shell_tabs.hpp"
#include "core/document_file.hpp"
#include "core/paths.hpp"
#include "core/utf8_text.hpp"

namespace mirelpad::app {

void register_recovery_offer(ShellState& state, const std::string& nfc_path, const std::string& key,
                             const core::UnsavedDoc& record) {
  RecoveryEntry entry;
  entry.text = record.text;
  if (record.cause) entry.cause = std::string(core::recovery_cause_name(*record.cause));
  entry.key = key;
  // The whole record is kept with its key, so restore_recovery can build the tab without reading
  // the store.
  entry.record = record;
  state.recoveries.insert_or_assign(nfc_path, std::move(entry));
}

std::string recovered_title(std::string_view path, const std::vector<std::string>& taken) {
  const std::string_view name = core::file_name_of(path);
  const auto dot = name.rfind('.');
  // "notes.md" splits into "notes" and ".md"; if "recovered_notes.md" is taken, the result is
  // "recovered_notes 2.md". ".profile" has its only dot in front and counts as all stem.
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  const std::string_view stem = has_extension ? name.substr(0, dot) : name;
  const std::string_view extension = has_extension ? name.substr(dot) : std::string_view();
  std::string title = fmt::format("recovered_{}{}", stem, extension);
  for (std::uint64_t n = 2; std::ranges::find(taken, title) != taken.end(); ++n) {
    title = fmt::format("recovered_{} {}{}", stem, n, extension);
  }
  return title;
}

std::string open_recovered_tab(Shell& shell, ShellState& state, const std::string& key, const core::UnsavedDoc& record,
                               std::optional<nlohmann::ordered_json> view_state, bool focus) {
  core::ShellTab tab = core::make_tab(state.tabs, std::nullopt);
  tab.untitled_title = record.name;
  tab.shell_text = record.text;
  tab.length = core::utf16_length(record.text);
  tab.unsaved_key = key;
  // agent_close_tab refuses to close a kept tab without a file, even when its text is empty.
  tab.kept = true;
  tab.view_state = std::move(view_state);
  set_tab_mode(tab, record.mode);
  if (record.recovered_from) state.recovered_from.insert_or_assign(tab.id, *record.recovered_from);

  shell.send(open_message(tab, record.text, std::nullopt));
  // The id is copied because the tab is moved into the list on the next line.
  const std::string id = tab.id;
  state.tabs.tabs.push_back(std::move(tab));
  core::add_tab_to_layout(state.layout, id);
  sync_tab_order(state);
  if (focus || !state.tabs.active) activate_tab(shell, state, id);
  wake_settings_writer(shell);
  send_tab_state(shell, state);
  return id;
}

core::ApiResult<std::string> restore_recovery(Shell& shell, std::string_view path, bool focus) {
  const std::string nfc_path = core::to_nfc(path);
  std::string key;
  core::UnsavedDoc record;
  std::vector<std::string> titles;
  {
    auto state = core::lock(shell.state);  // rank 2
    auto found = state->recoveries.find(nfc_path);
    if (found == state->recoveries.end()) return std::unexpected(core::ApiError::plain("The tab has no kept edits."));
    key = found->second.key;
    // Key and record are copied, since the lock is released before the store is written and the
    // entry may change meanwhile.
    record = found->second.record;
    for (const core::ShellTab& tab : state->tabs.tabs) {
      // Only tabs without a file are compared, as the new title has to differ from other untitled
      // ones.
      if (!tab.path) titles.push_back(core::tab_title(tab));
    }
  }
  const std::string title = recovered_title(record.recovered_from.value_or(record.name), titles);
  const core::UnsavedDoc untitled = core::unsaved_doc_renamed(record, title);
  // The record is written under the offer's own key, which the new tab then carries as its
  // unsaved_key.
  if (auto stored = core::store_unsaved_doc(shell.config.unsaved_folder, key, untitled); !stored) {
    return std::unexpected(core::describe_store_error(stored.error()));
  }
  auto state = core::lock(shell.state);  // rank 2
  // Dropping the offer and adding the tab happen under one lock, so no other holder of it sees
  // both or neither.
  state->recoveries.erase(nfc_path);
  return open_recovered_tab(shell, *state, key, untitled, std::nullopt, focus);
}

core::ApiResult<void> recovery_action(Shell& shell, std::string_view tab_id, std::string_view action) {
  auto write_lock = core::lock(shell.document_write);  // rank 1: no final write overlaps a settling
  std::string nfc_path;
  std::string key;
  {
    auto state = core::lock(shell.state);  // rank 2
    const core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
    if (!tab) return std::unexpected(core::localized_error("native.shell.the_tab_closed", {}));
    nfc_path = core::to_nfc(tab->path.value_or(""));
    auto found = state->recoveries.find(nfc_path);
    if (found == state->recoveries.end()) return std::unexpected(core::ApiError::plain("The tab has no kept edits."));
    // Only copies leave this block: restore_recovery locks the state itself, and the store is
    // changed without that lock.
    key = found->second.key;
  }
  if (action == "discard") {
    if (auto removed = core::remove_unsaved_doc(shell.config.unsaved_folder, key); !removed) {
      return std::unexpected(core::describe_store_error(removed.error()));
    }
    core::lock(shell.state)->recoveries.erase(nfc_path);  // rank 2
  } else if (action == "openSeparately") {
    if (auto opened = restore_recovery(shell, nfc_path, true); !opened) return std::unexpected(opened.error());
  } else {
    return std::unexpected(core::ApiError::plain("Parameter action must be openSeparately or discard."));
  }
  // Each failure has returned before this, so the page hears "recoveryDone" only for an offer that
  // is settled.
  shell.send(nlohmann::ordered_json{{"type", "recoveryDone"}, {"docId", tab_id}});
  return {};
}

}  // namespace mirelpad::app
