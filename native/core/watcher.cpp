#include "core/watcher.hpp"

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/document_file.hpp"
#include "core/document_replace.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/tab_writes.hpp"

namespace mirelpad::core {
namespace {

constexpr std::string_view TARGET = "mirelpad_core::watcher";

std::string nfc(std::string_view text) { return to_nfc(text); }

std::string join(std::string_view folder, std::string_view name) { return join_path(folder, std::string(name)); }

struct SplitPath {
  std::string parent;
  std::string name;
};

// Only "/" separates. A path without a "/" has no parent, one that ends in "/" no name.
std::optional<SplitPath> split(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return std::nullopt;
  std::string parent(slash == 0 ? std::string_view("/") : path.substr(0, slash));
  return SplitPath{std::move(parent), std::string(path.substr(slash + 1))};
}

std::vector<std::string> files_of(const FolderWatch& folder) {
  std::vector<std::string> paths;
  for (const auto& [key, entry] : folder.names) paths.push_back(join(folder.folder, entry.first));
  return paths;
}

// The path to report for a changed file, and the path of every watched link that leads to it.
void add_with_links(const WatchState& watch, std::string path, std::vector<std::string>& into) {
  const std::string key = nfc(path);
  into.push_back(std::move(path));
  for (const auto& [link_key, link] : watch.links) {
    if (nfc(link.target) == key) into.push_back(link.path);
  }
}

std::vector<std::string> files_with_links(const WatchState& watch, const FolderWatch& folder) {
  std::vector<std::string> paths;
  for (auto& path : files_of(folder)) add_with_links(watch, std::move(path), paths);
  return paths;
}

// One more count for the file; the watch request of its folder when the folder is new, or the file's own
// confirmation when its folder is already watched natively. With the watch map lock held.
std::optional<WatchRequest> add_name(WatchState& watch, Channel<PollWake>& wakes, const SplitPath& parts) {
  std::string key = nfc(parts.parent);
  std::optional<WatchRequest> request;
  auto folder = watch.folders.find(key);
  if (folder == watch.folders.end()) {
    watch.registrations += 1;
    FolderWatch entry{parts.parent, parts.parent, {}, watch.registrations, true};
    folder = watch.folders.emplace(key, std::move(entry)).first;
    request = WatchRequest{WatchFolder{key, parts.parent, watch.registrations}, std::nullopt};
  }
  auto& name = folder->second.names.try_emplace(nfc(parts.name), parts.name, 0).first->second;
  name.second += 1;
  if (!request && !folder->second.polled) {
    request = WatchRequest{std::nullopt, std::nullopt, std::nullopt, join(folder->second.folder, parts.name)};
  }
  if (folder->second.polled) {
    std::string full = join(folder->second.folder, parts.name);
    std::string polled_key = nfc(full);
    watch.polled[polled_key] = PolledFile{std::move(full), {}, std::nullopt, 2};
    wakes.send(PollWake{});
  }
  return request;
}

// One count less; the path its folder is natively watched under when the folder's last file went. With the
// watch map lock held.
std::optional<std::string> remove_name(WatchState& watch, const SplitPath& parts) {
  auto folder = watch.folders.find(nfc(parts.parent));
  if (folder == watch.folders.end()) return std::nullopt;
  auto name = folder->second.names.find(nfc(parts.name));
  if (name != folder->second.names.end() && --name->second.second == 0) {
    watch.polled.erase(nfc(join(folder->second.folder, name->second.first)));
    folder->second.names.erase(name);
  }
  std::optional<std::string> stop_native;
  if (folder->second.names.empty()) {
    if (!folder->second.polled) stop_native = folder->second.watched;
    watch.folders.erase(folder);
  }
  return stop_native;
}

std::uint64_t read_le64(const char* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// ---- the start thread ----

struct StartThread {
  std::weak_ptr<SharedWatchState> state;
  std::shared_ptr<Channel<WatchRequest>> requests;
  std::shared_ptr<ChangedPaths> changed;
  std::shared_ptr<Channel<PollWake>> wakes;
  std::unique_ptr<platform::FolderWatcher> native;
  std::function<bool(const std::string&)> is_network;

  void run() {
    while (auto request = requests->receive()) {
      if (request->unwatch) {
        native->unwatch_folder(request->unwatch->watched);
      } else if (request->watch && !start_watching(*request->watch)) {
        return;
      } else if (request->relink && !follow_link(*request->relink)) {
        return;
      } else if (request->confirm && !changed->send(std::move(*request->confirm))) {
        return;
      }
    }
  }

  // A link that now leads to another file (made anew, pointed elsewhere, replaced by a file): its counts
  // move from the file it led to onto the one it leads to now. False when the thread should end.
  bool follow_link(const std::string& path) {
    auto shared = state.lock();
    if (!shared) return false;
    // A link that is gone (for now) keeps the file it led to: it may come back as it was.
    if (!platform::lstat_path(path)) return true;
    const std::string target = write_target(path);  // without the watch map lock
    std::vector<WatchRequest> watches;
    std::vector<std::string> stops;
    {
      auto watch = lock(*shared);  // rank: watch map lock (innermost)
      auto link = watch->links.find(nfc(path));
      if (link == watch->links.end() || nfc(link->second.target) == nfc(target)) return true;
      auto before = split(link->second.target);
      auto now = split(target);
      for (std::size_t i = 0; i < link->second.count; ++i) {
        if (before) {
          if (auto stop = remove_name(*watch, *before)) stops.push_back(std::move(*stop));
        }
        if (now) {
          if (auto request = add_name(*watch, *wakes, *now)) watches.push_back(std::move(*request));
        }
      }
      link->second.target = target;
    }
    for (const auto& folder : stops) native->unwatch_folder(folder);
    for (auto& request : watches) {
      if (request.watch && !start_watching(*request.watch)) return false;
      if (request.confirm && !changed->send(std::move(*request.confirm))) return false;
    }
    return true;
  }

  // False when the thread should end.
  bool start_watching(const WatchFolder& request) {
    auto shared = state.lock();
    if (!shared) return false;
    if (!still_wanted(*shared, request)) return true;
    // File-system calls happen without the watch map lock.
    bool native_ok = !is_network(request.folder) && native->watch_folder(request.folder).has_value();
    std::vector<std::string> report;
    bool stale = false;
    {
      auto watch = lock(*shared);  // rank: watch map lock (innermost)
      auto folder = watch->folders.find(request.key);
      if (folder == watch->folders.end() || folder->second.token != request.token) {
        stale = true;
      } else if (native_ok) {
        folder->second.polled = false;
        folder->second.watched = request.folder;
        for (const auto& path : files_of(folder->second)) watch->polled.erase(nfc(path));
        report = files_with_links(*watch, folder->second);
      }
    }
    if (stale && native_ok) native->unwatch_folder(request.folder);
    // A change made while the watch was being set up would otherwise be lost.
    for (auto& path : report) {
      if (!changed->send(std::move(path))) return false;
    }
    return true;
  }

  static bool still_wanted(SharedWatchState& shared, const WatchFolder& request) {
    auto watch = lock(shared);  // rank: watch map lock (innermost)
    auto folder = watch->folders.find(request.key);
    return folder != watch->folders.end() && folder->second.token == request.token;
  }
};

// ---- the poll thread ----

struct PollOutcome {
  PolledFile file;
  bool report = false;
};

FileSnapshot snapshot_of(const std::string& path) {
  auto stamp = platform::file_stamp(path);
  if (!stamp) return FileSnapshot{FileSnapshot::State::Missing, {}};
  return FileSnapshot{FileSnapshot::State::Present, *stamp};
}

PollOutcome poll_one(PolledFile file) {
  FileSnapshot now = snapshot_of(file.path);
  PollOutcome outcome;
  if (file.snapshot.state == FileSnapshot::State::Unknown) {
    file.hash = content_hash(file.path);
    file.checks_left = 2;
  } else if (now != file.snapshot) {
    outcome.report = true;
    file.hash = content_hash(file.path);
    file.checks_left = 2;
  } else if (file.checks_left > 0) {
    auto hash = content_hash(file.path);
    if (hash != file.hash) {
      outcome.report = true;
      file.checks_left = 2;
    } else {
      file.checks_left -= 1;
    }
    file.hash = hash;
  }
  file.snapshot = now;
  outcome.file = std::move(file);
  return outcome;
}

struct PollThread {
  std::weak_ptr<SharedWatchState> state;
  std::shared_ptr<Channel<PollWake>> wakes;
  std::shared_ptr<ChangedPaths> changed;
  std::chrono::milliseconds interval;

  void run() {
    for (;;) {
      auto wake = wakes->receive_for(interval);
      if (!wake && wakes->is_closed()) return;
      // A burst of watch_path calls wakes once.
      while (wakes->receive_for(std::chrono::milliseconds(0))) {
      }
      auto shared = state.lock();
      if (!shared) return;
      auto reported = poll_round(*shared);
      shared.reset();
      for (auto& path : reported) {
        if (!changed->send(std::move(path))) return;
      }
    }
  }

  static std::vector<std::string> poll_round(SharedWatchState& shared) {
    std::map<std::string, PolledFile> copies;
    {
      auto watch = lock(shared);  // rank: watch map lock (innermost)
      copies = watch->polled;
    }
    std::vector<std::pair<std::string, PollOutcome>> outcomes;
    for (auto& [key, file] : copies) outcomes.emplace_back(key, poll_one(std::move(file)));
    std::vector<std::string> reported;
    auto watch = lock(shared);  // rank: watch map lock (innermost)
    for (auto& [key, outcome] : outcomes) {
      auto entry = watch->polled.find(key);
      if (entry == watch->polled.end()) continue;
      if (outcome.report) add_with_links(*watch, outcome.file.path, reported);
      entry->second.snapshot = outcome.file.snapshot;
      entry->second.hash = outcome.file.hash;
      entry->second.checks_left = outcome.file.checks_left;
    }
    return reported;
  }
};

}  // namespace

FileWatcher::FileWatcher(std::shared_ptr<SharedWatchState> state, std::shared_ptr<Channel<PollWake>> wakes,
                         std::shared_ptr<Channel<WatchRequest>> requests)
    : state_(std::move(state)), wakes_(std::move(wakes)), requests_(std::move(requests)) {}

FileWatcher::~FileWatcher() { close(); }

// The threads of the watcher being replaced end as they would on its destruction.
FileWatcher& FileWatcher::operator=(FileWatcher&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
    wakes_ = std::move(other.wakes_);
    requests_ = std::move(other.requests_);
  }
  return *this;
}

void FileWatcher::close() {
  if (wakes_) wakes_->close();
  if (requests_) requests_->close();
}

FileWatcher start_file_watcher(std::shared_ptr<ChangedPaths> changed, WatcherConfig config) {
  auto state = std::make_shared<SharedWatchState>();
  auto wakes = std::make_shared<Channel<PollWake>>();
  std::shared_ptr<Channel<WatchRequest>> requests;

  // Made before the native watcher, whose handler asks the start thread to follow a link that changed.
  auto link_requests = std::make_shared<Channel<WatchRequest>>();
  auto native = config.make_native([state, changed, wakes, link_requests](platform::FolderEvent event) {
    forward_watch_event(*state, *changed, *wakes, event, link_requests.get());
  });

  PollThread poll{state, wakes, changed, config.poll_interval};
  std::string poll_error = spawn_required_thread("mirelpad-poll", [poll] { PollThread(poll).run(); });
  if (!poll_error.empty()) {
    log_error(TARGET, "Cannot start the thread mirelpad-poll: {}. Files on network folders are not checked.",
              poll_error);
  }

  if (native) {
    requests = link_requests;
    auto start = std::make_shared<StartThread>(
        StartThread{state, requests, changed, wakes, std::move(*native), std::move(config.is_network)});
    std::string start_error = spawn_required_thread("mirelpad-watch-start", [start] { start->run(); });
    if (!start_error.empty()) {
      log_error(TARGET, "Cannot start the thread mirelpad-watch-start: {}. Every folder is polled.", start_error);
      requests.reset();
      link_requests->close();
    }
  }
  return FileWatcher(std::move(state), std::move(wakes), std::move(requests));
}

void watch_path(FileWatcher& watcher, std::string_view path) {
  auto parts = split(path);
  if (!parts) return;
  // Whether the path is a link is asked before the watch map lock is taken.
  const std::string target = write_target(std::string(path));
  const bool is_link = nfc(target) != nfc(path);
  std::vector<WatchRequest> requests;
  {
    auto watch = lock(*watcher.state_);  // rank: watch map lock (innermost)
    if (auto request = add_name(*watch, *watcher.wakes_, *parts)) requests.push_back(std::move(*request));
    if (is_link) {
      // A link watched again keeps the file it led to first, so that each unwatch finds what its watch added.
      auto& link = watch->links.try_emplace(nfc(path), WatchedLink{std::string(path), target, 0}).first->second;
      link.count += 1;
      if (auto target_parts = split(link.target)) {
        if (auto request = add_name(*watch, *watcher.wakes_, *target_parts)) requests.push_back(std::move(*request));
      }
    }
  }
  // Without the start thread the folder simply stays polled.
  if (!watcher.requests_) return;
  for (auto& request : requests) watcher.requests_->send(std::move(request));
}

void unwatch_path(FileWatcher& watcher, std::string_view path) {
  auto parts = split(path);
  if (!parts) return;
  std::vector<std::string> stop_native;
  {
    auto watch = lock(*watcher.state_);  // rank: watch map lock (innermost)
    if (auto stop = remove_name(*watch, *parts)) stop_native.push_back(std::move(*stop));
    if (auto link = watch->links.find(nfc(path)); link != watch->links.end()) {
      auto target_parts = split(link->second.target);
      if (--link->second.count == 0) watch->links.erase(link);
      if (target_parts) {
        if (auto stop = remove_name(*watch, *target_parts)) stop_native.push_back(std::move(*stop));
      }
    }
  }
  if (!watcher.requests_) return;
  for (auto& folder : stop_native)
    watcher.requests_->send(WatchRequest{std::nullopt, UnwatchFolder{std::move(folder)}});
}

std::optional<std::string> find_normalized_path(std::span<const std::string> paths, std::string_view normalized) {
  for (const auto& path : paths) {
    if (nfc(path) == normalized) return path;
  }
  return std::nullopt;
}

void forward_watch_event(SharedWatchState& state, ChangedPaths& changed, Channel<PollWake>& wakes,
                         const platform::FolderEvent& event, Channel<WatchRequest>* requests) {
  using Kind = platform::FolderEvent::Kind;
  auto watch = lock(state);  // rank: watch map lock (innermost); only unbounded sends while it is held
  switch (event.kind) {
    case Kind::Rescan:
    case Kind::Error:
      for (const auto& [key, folder] : watch->folders) {
        for (auto& path : files_of(folder)) changed.send(std::move(path));
      }
      return;
    case Kind::FolderGone: {
      bool polling = false;
      for (const auto& gone : event.paths) {
        auto folder = watch->folders.find(nfc(gone));
        if (folder == watch->folders.end()) continue;
        // Voids a watch request still on its way, so the folder stays polled.
        watch->registrations += 1;
        folder->second.token = watch->registrations;
        folder->second.polled = true;
        for (auto& path : files_of(folder->second)) {
          watch->polled.try_emplace(nfc(path), PolledFile{path, {}, std::nullopt, 2});
        }
        for (auto& path : files_with_links(*watch, folder->second)) changed.send(std::move(path));
        polling = true;
      }
      if (polling) wakes.send(PollWake{});
      return;
    }
    case Kind::Changed:
      for (const auto& reported : event.paths) {
        auto parts = split(reported);
        if (!parts) continue;
        auto folder = watch->folders.find(nfc(parts->parent));
        if (folder == watch->folders.end()) continue;
        auto name = folder->second.names.find(nfc(parts->name));
        if (name == folder->second.names.end()) continue;
        std::string path = join(folder->second.folder, name->second.first);
        if (requests && watch->links.contains(nfc(path))) requests->send(WatchRequest{{}, {}, path});
        std::vector<std::string> paths;
        add_with_links(*watch, std::move(path), paths);
        for (auto& each : paths) changed.send(std::move(each));
      }
      return;
  }
}

std::uint64_t siphash13(std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = read_le64(bytes.data() + i);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size()) << 56;
  for (std::size_t i = whole; i < bytes.size(); ++i) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i - whole));
  }
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::optional<std::uint64_t> content_hash(const std::string& path) {
  // Opened without blocking: a FIFO or device put in the file's place is not read.
  auto file = platform::open_for_reading(path);
  if (!file) return std::nullopt;
  // No more than a document may hold is ever read: a huge file in a watched place costs no more memory than
  // the largest document; its length, mixed in, still tells most changes beyond that apart.
  auto info = file->info();
  const std::uint64_t size = info ? info->size : 0;
  auto content = file->read_up_to(size, MAX_DOCUMENT_BYTES);
  if (!content) return std::nullopt;
  const std::uint64_t hash = siphash13(*content);
  return size > MAX_DOCUMENT_BYTES ? hash ^ std::rotl(size, 17) : hash;
}

void PendingPaths::add(std::string path, Clock::time_point now) {
  std::string key = nfc(path);
  pending_[key] = {std::move(path), now + QUIET_TIME};
}

std::optional<PendingPaths::Clock::time_point> PendingPaths::earliest_deadline() const {
  std::optional<Clock::time_point> earliest;
  for (const auto& [key, entry] : pending_) {
    if (!earliest || entry.second < *earliest) earliest = entry.second;
  }
  return earliest;
}

std::vector<std::string> PendingPaths::take_due(Clock::time_point now) {
  std::vector<std::string> due;
  for (auto entry = pending_.begin(); entry != pending_.end();) {
    if (entry->second.second <= now) {
      due.push_back(std::move(entry->second.first));
      entry = pending_.erase(entry);
    } else {
      ++entry;
    }
  }
  return due;
}

void watch_debounce_loop(ChangedPaths& changed, const std::function<void(const std::string&)>& check) {
  PendingPaths pending;
  for (;;) {
    auto deadline = pending.earliest_deadline();
    auto received = deadline ? changed.receive_until(*deadline) : changed.receive();
    if (!received && changed.is_closed()) return;
    auto now = PendingPaths::Clock::now();
    if (received) pending.add(std::move(*received), now);
    for (const auto& path : pending.take_due(now)) check(path);
  }
}

namespace {

// No such file, or a folder on the way that is no folder any more. Other failures (no access, a loop of
// links) say nothing about whether the file is still there.
bool file_is_gone(const platform::SysError& error) { return error.not_found() || error.code == ENOTDIR; }
bool file_is_gone(const IoError& error) { return !error.refusal && file_is_gone(platform::SysError{error.code}); }

bool tab_still_as_checked(const TabList& tabs, const TabWriteCount& seen, const std::string& key) {
  const ShellTab* tab = find_tab(tabs, seen.id);
  return tab && tab->path && nfc(*tab->path) == key && tab->write_counter == seen.write_counter;
}

// The editor's own writes: the one in progress and the newest the file was known to hold. An older text
// of the tab's is not known: a file put back to it was changed by another program.
bool text_is_known(const ShellTab& tab, const std::string& text) {
  return newest_disk_text(tab) == text || tab.pending_text == text;
}

void note_refusal(TabList& tabs, const PathCheck& check, std::string_view path, const IoError& failure,
                  CheckEvents& events) {
  ApiError error = describe_file_error(failure);
  bool noticed = false;
  for (const auto& seen : check.snapshot) {
    if (!tab_still_as_checked(tabs, seen, check.key)) continue;
    ShellTab& tab = *find_tab(tabs, seen.id);
    if (!refusal_still_applies(tab.known_size, path, failure)) continue;
    // One notice per change of the refusal, not one per report of the file.
    bool same_as_before = tab.last_write_error == error;
    tab.last_write_error = error;
    events.tab_state_changed = true;
    if (!same_as_before && !noticed) {
      events.refusals.push_back({tab.id, error});
      noticed = true;
    }
  }
}

void take_read_text(TabList& tabs, const PathCheck& check, std::string_view path, const DocumentText& disk,
                    CheckEvents& events) {
  auto length = file_length(path);
  for (const auto& seen : check.snapshot) {
    if (!tab_still_as_checked(tabs, seen, check.key)) continue;
    ShellTab& tab = *find_tab(tabs, seen.id);
    if (tab.last_write_error && (tab.last_write_error->kind == ApiErrorKind::FileTooLarge ||
                                 tab.last_write_error->kind == ApiErrorKind::FileNotText)) {
      tab.last_write_error.reset();
    }
    tab.known_size = length;
    bool was_deleted = tab.deleted_on_disk;
    tab.deleted_on_disk = false;
    events.tab_state_changed = true;
    bool known = text_is_known(tab, disk.text);
    if (known && was_deleted && tab.unwritten_text) {
      // The file came back as the editor left it: the text that could not be written goes to it again.
      events.rewrite_unwritten.push_back(tab.id);
      continue;
    }
    tab.unwritten_text.reset();
    tab.failed_seq.reset();
    if (!known) events.outside_changes.push_back(record_disk_change(tab, disk));
  }
}

}  // namespace

namespace {

// Takes the tabs whose file is gone from the path out of the ids and marks them so.
template <class IsGone>
void take_gone_tabs(TabList& tabs, std::vector<std::string>& ids, bool& tab_state_changed, IsGone is_gone) {
  std::vector<std::string> gone;
  std::erase_if(ids, [&](const std::string& id) {
    const ShellTab* tab = find_tab(tabs, id);
    const bool taken = tab && is_gone(*tab);
    if (taken) gone.push_back(id);
    return taken;
  });
  if (gone.empty()) return;
  mark_deleted_on_disk(tabs, gone);
  tab_state_changed = true;
}

}  // namespace

std::optional<PathCheck> begin_path_check(TabList& tabs, ReadGenerations& generations, std::string_view path,
                                          bool& tab_state_changed) {
  PathCheck check{nfc(path), 0, false, {}};
  std::vector<std::string> ids;
  for (const auto& tab : tabs.tabs) {
    if (tab.path && nfc(*tab.path) == check.key) ids.push_back(tab.id);
  }
  if (ids.empty()) return std::nullopt;
  check.generation = ++generations[check.key];
  // A link put in place of a file leads elsewhere: for the tabs that read the file itself, their file is
  // gone from the path, and nothing behind the link is read for them.
  if (const auto entry = platform::lstat_path(std::string(path)); entry && entry->type == platform::FileType::Symlink) {
    take_gone_tabs(tabs, ids, tab_state_changed, [](const ShellTab& tab) { return !tab.through_link; });
    if (ids.empty()) return check;
  }
  // So does another folder in the place of the one a tab read its file from (or of one above it).
  check.folder = folder_id_of(path);
  take_gone_tabs(tabs, ids, tab_state_changed,
                 [&](const ShellTab& tab) { return tab.folder && tab.folder != check.folder; });
  if (ids.empty()) return check;
  auto info = platform::stat_path(std::string(path));
  if (!info) {
    if (file_is_gone(info.error())) {
      mark_deleted_on_disk(tabs, ids);
      tab_state_changed = true;
    }
    return check;
  }
  check.read_follows = true;
  for (const auto& id : ids) {
    if (auto count = tab_write_count(tabs, id)) check.snapshot.push_back(*count);
  }
  return check;
}

CheckEvents finish_path_check(TabList& tabs, const ReadGenerations& generations, std::string_view path,
                              const PathCheck& check, const std::expected<DocumentText, IoError>& read) {
  CheckEvents events;
  auto newest = generations.find(check.key);
  // A newer report of the path started its own check: that one decides.
  if (!check.read_follows || newest == generations.end() || newest->second != check.generation) return events;
  if (read) {
    take_read_text(tabs, check, path, *read, events);
  } else if (file_is_gone(read.error())) {
    std::vector<std::string> ids;
    for (const auto& seen : check.snapshot) ids.push_back(seen.id);
    mark_deleted_on_disk(tabs, ids);
    events.tab_state_changed = true;
  } else if (refusal_in(read.error())) {
    note_refusal(tabs, check, path, read.error(), events);
  }
  // Any other read error is passed over: the next report checks again.
  return events;
}

}  // namespace mirelpad::core
