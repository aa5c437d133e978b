#pragma once
// Texts from the unsaved-document store brought back as tabs: a kept copy of a file registered as the
// offer its file's tab shows, a kept copy given an untitled tab of its own, and an untitled record opened
// again as a tab.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/shell.hpp"
#include "core/api_error.hpp"
#include "core/unsaved_store.hpp"

namespace mirelpad::app {

// With the state lock held. The offer of the file at that NFC path; an earlier one is replaced.
void register_recovery_offer(ShellState& state, const std::string& nfc_path, const std::string& key,
                             const core::UnsavedDoc& record);

// Gives the offer of that path an untitled tab of its own, named after the file, and drops the offer. The
// record is stored again as an untitled text first, outside the state lock; when that fails the offer
// stays. Takes the state lock itself. The new tab's id.
core::ApiResult<std::string> restore_recovery(Shell& shell, std::string_view path, bool focus);

// With the state lock held: the record as an untitled tab with its name, mode, text and key, appended to
// the focused pane and announced to the page. Activated when focus is set or no tab is active. Its id.
std::string open_recovered_tab(Shell& shell, ShellState& state, const std::string& key, const core::UnsavedDoc& record,
                               std::optional<nlohmann::ordered_json> view_state, bool focus);

// Settles the offer on a tab: "openSeparately" gives the kept text a tab of its own, "discard" deletes it.
// Either way the tab's page hears "recoveryDone". A failed delete or store leaves the offer in place.
core::ApiResult<void> recovery_action(Shell& shell, std::string_view tab_id, std::string_view action);

// "recovered_" and the file name of the path; when a title in taken has it, " 2", " 3", ... go before the
// extension until the name is free. The extension begins at the name's last "." unless that is its first
// character.
std::string recovered_title(std::string_view path, const std::vector<std::string>& taken);

}  // namespace mirelpad::app
