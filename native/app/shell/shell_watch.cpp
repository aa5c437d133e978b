#include "app/shell/shell_watch.hpp"

#include <algorithm>
#include <vector>

#include "app/shell/link_watches.hpp"
#include "app/shell/shell_state.hpp"
#include "app/shell/shell_writes.hpp"
#include "core/document_file.hpp"
#include "core/paths.hpp"
#include "platform/files.hpp"

namespace mirelpad::app {

void FileWatch::watch_path(const std::string& path) {
  auto watcher = core::lock(watcher_);  // rank: after the state lock
  core::watch_path(*watcher, path);
}

void FileWatch::unwatch_path(const std::string& path) {
  auto watcher = core::lock(watcher_);  // rank: after the state lock
  core::unwatch_path(*watcher, path);
}

std::expected<std::shared_ptr<FileWatch>, std::string> start_document_watch(const ShellRef& shell,
                                                                            core::WatcherConfig config) {
  auto changed = std::make_shared<core::ChangedPaths>();
  // The shell holds the watch, so the thread holds the shell only weakly.
  std::weak_ptr<Shell> weak = shell;
  std::string error = core::spawn_required_thread("mirelpad-watch", [weak, changed] {
    core::watch_debounce_loop(*changed, [&weak](const std::string& path) {
      if (auto shell = weak.lock()) check_watched_path(shell, path);
    });
  });
  if (!error.empty()) return std::unexpected(error);
  return std::make_shared<FileWatch>(core::start_file_watcher(changed, std::move(config)), changed);
}

namespace {

// A file deleted under its tabs leaves its text with the editor alone, so it is kept in the store at once;
// a file back as it was, or changed from outside, needs no copy any more.
void keep_held_texts(Shell& shell, ShellState& state, const std::string& nfc_path) {
  for (core::ShellTab& tab : state.tabs.tabs) {
    if (tab.path && core::to_nfc(*tab.path) == nfc_path) keep_held_text(shell, tab);
  }
}

void check_one_path(const ShellRef& shell, const std::string& path) {
  std::optional<core::PathCheck> check;
  {
    auto state = core::lock(shell->state);  // rank 2
    bool marked = false;
    check = core::begin_path_check(state->tabs, state->read_generations, path, marked);
    if (!check) return;
    keep_held_texts(*shell, *state, check->key);
    send_tab_state(*shell, *state);
  }
  if (!check->read_follows) return;
  auto read = core::read_document_file(path);  // never under a lock
  // A folder on the way swapped during the read: what was read is another file, taken as none.
  if (core::folder_id_of(path) != check->folder) read = std::unexpected(core::IoError::system({ENOENT}));

  core::CheckEvents events;
  std::vector<WriteEvent> after;
  {
    auto state = core::lock(shell->state);  // rank 2
    events = core::finish_path_check(state->tabs, state->read_generations, path, *check, read);
    keep_held_texts(*shell, *state, check->key);
    send_tab_state(*shell, *state);
    for (auto& change : events.outside_changes) {
      const core::ShellTab* tab = core::find_tab(state->tabs, change.id);
      std::optional<std::uint64_t> ack_seq = tab ? tab->written_seq : std::nullopt;
      send_external(*shell, *state, write_event::External{change.id, std::move(change.text), change.version, ack_seq});
    }
    for (auto& notice : events.refusals) after.push_back(write_event::TabNotice{notice.tab_id, notice.error});
    for (auto& id : events.rewrite_unwritten) after.push_back(write_event::WriteHeld{id, read->form()});
  }
  // Notices and held writes run without the state lock, as the lock order asks.
  for (auto& event : after) handle_write_event(shell, std::move(event));
}

// The paths of other open tabs that are further names (hard links) of the file at the path: a write
// through one name, written in place so that every name keeps it, is reported under that name only.
std::vector<std::string> other_names_of_file(const ShellRef& shell, const std::string& path) {
  const auto file = platform::stat_path(path);
  if (!file || file->links < 2) return {};
  std::vector<std::string> candidates;
  {
    auto state = core::lock(shell->state);  // rank 2
    const std::string key = core::to_nfc(path);
    for (const auto& tab : state->tabs.tabs) {
      if (!tab.path || core::to_nfc(*tab.path) == key) continue;
      if (std::ranges::find(candidates, *tab.path) == candidates.end()) candidates.push_back(*tab.path);
    }
  }
  std::vector<std::string> same;
  for (auto& candidate : candidates) {
    const auto other = platform::stat_path(candidate);  // never under a lock
    if (other && other->device == file->device && other->inode == file->inode) same.push_back(std::move(candidate));
  }
  return same;
}

}  // namespace

void check_watched_path(const ShellRef& shell, const std::string& path) {
  report_link_target(*shell, path);
  check_one_path(shell, path);
  for (const auto& other : other_names_of_file(shell, path)) check_one_path(shell, other);
}

}  // namespace mirelpad::app
