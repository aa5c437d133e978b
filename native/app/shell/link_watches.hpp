#pragma once
// The files a note's links name, watched while the note is open: when such a file appears (made, renamed
// in, restored) or goes, the page is told ("linkTargetsChanged") and asks again which of its links are
// missing, so a link's mark follows the disk while the note itself stands still. The watch is the one the
// open files have (a folder's inotify watch, polling where there is none); each tab keeps the newest
// LINK_WATCHES_PER_TAB targets it asked about, so a note with many links costs a bounded number of watches.
#include <cstddef>
#include <string>
#include <vector>

#include "app/shell/shell.hpp"

namespace mirelpad::app {

inline constexpr std::size_t LINK_WATCHES_PER_TAB = 200;

struct LinkWatchChange {
  std::vector<std::string> watch;    // paths newly watched
  std::vector<std::string> unwatch;  // paths let go
};

// Puts the asked links last in the tab's list (newest), drops the oldest past the limit; what the watcher
// has to start and stop. A target asked again with another path (the note moved) lets its old path go.
LinkWatchChange remember_link_watches(std::vector<LinkWatch>& watched, const std::vector<LinkWatch>& asked,
                                      std::size_t limit = LINK_WATCHES_PER_TAB);

// Under the state lock: watches the asked links of the tab, when it is open.
void watch_link_targets(Shell& shell, ShellState& state, const std::string& tab_id,
                        const std::vector<LinkWatch>& asked);
// Under the state lock: lets go every link watch of a tab that closes.
void forget_link_watches(Shell& shell, ShellState& state, const std::string& tab_id);
// The watcher reported the path: tells each tab whose links name it. Takes the state lock.
void report_link_target(Shell& shell, const std::string& path);

}  // namespace mirelpad::app
