/*
 * Merges the links a tab asks about into that tab's list, passes the resulting starts and stops to
 * the file watcher, and matches a reported path against the lists to tell the page which targets
 * changed. The lists live in the shell's state, so watching and forgetting run under the caller's
 * lock, while reporting takes it itself.
 */
#include "app/shell/link_watches.hpp"

#include <algorithm>

#include "app/shell/page_messages.hpp"
#include "core/paths.hpp"
#include "core/tabs.hpp"

namespace mirelpad::app {

LinkWatchChange remember_link_watches(std::vector<LinkWatch>& watched, const std::vector<LinkWatch>& asked,
                                      std::size_t limit) {
  LinkWatchChange change;
  for (const LinkWatch& link : asked) {
    auto same = std::ranges::find(watched, link.target, &LinkWatch::target);
    if (same != watched.end()) {
      if (same->path != link.path) {
        change.unwatch.push_back(same->path);
        change.watch.push_back(link.path);
      }
      // Erased here and appended below, so a target asked again becomes the newest; with an
      // unchanged path it needs neither a start nor a stop.
      watched.erase(same);
    } else {
      change.watch.push_back(link.path);
    }
    watched.push_back(link);
  }
  if (watched.size() > limit) {
    // With a limit of 200 and 203 entries, the first three go. When one call asks for more than
    // the limit, a path can stand in both lists, so starts must come before stops.
    const auto oldest = watched.begin() + static_cast<std::ptrdiff_t>(watched.size() - limit);
    for (auto it = watched.begin(); it != oldest; ++it) change.unwatch.push_back(it->path);
    watched.erase(watched.begin(), oldest);
  }
  return change;
}

void watch_link_targets(Shell& shell, ShellState& state, const std::string& tab_id,
                        const std::vector<LinkWatch>& asked) {
  // The tab is looked up first because indexing the map below would create a list for a tab that
  // is not open.
  if (!shell.watch || asked.empty() || !core::find_tab(state.tabs, tab_id)) return;
  const LinkWatchChange change = remember_link_watches(state.link_watches[tab_id], asked);
  // Watched before the old ones go, so a folder both need keeps its watch.
  for (const std::string& path : change.watch) shell.watch->watch_path(path);
  for (const std::string& path : change.unwatch) shell.watch->unwatch_path(path);
}

void forget_link_watches(Shell& shell, ShellState& state, const std::string& tab_id) {
  auto links = state.link_watches.find(tab_id);
  if (links == state.link_watches.end()) return;
  if (shell.watch) {
    for (const LinkWatch& link : links->second) shell.watch->unwatch_path(link.path);
  }
  state.link_watches.erase(links);
}

void report_link_target(Shell& shell, const std::string& path) {
  // Both sides are normalised, so an accented letter matches whether it is written as one code
  // point or two.
  const std::string key = core::to_nfc(path);
  auto state = core::lock(shell.state);  // rank 2
  for (const auto& [tab_id, links] : state->link_watches) {
    Json targets = Json::array();
    for (const LinkWatch& link : links) {
      if (core::to_nfc(link.path) == key) targets.push_back(link.target);
    }
    if (!targets.empty()) shell.send(Json{{"type", "linkTargetsChanged"}, {"docId", tab_id}, {"targets", targets}});
  }
}

}  // namespace mirelpad::app
