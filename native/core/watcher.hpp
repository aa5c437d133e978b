#pragma once
// Watching open document files for changes made by other programs.
//
// The watcher keeps the set of watched files, watches their folders natively (inotify) where it can and
// polls files wherever it cannot: on network file systems, while a folder's native watch is not confirmed
// yet, after the system's watches ran out and after a watched folder was deleted or renamed. Whatever it
// notices it reports as the path of a possibly changed file on the changed-path channel, whose one reader
// ("mirelpad-watch") waits for a quiet time, reads the file and decides whether the change matters.
//
// Lock order: the shell's state lock, then the FileWatcher handle's lock, then the watch map lock, which is
// innermost: while it is held nothing else is taken and only unbounded channels are sent on.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_error.hpp"
#include "core/channel.hpp"
#include "core/document_file.hpp"
#include "core/sync.hpp"
#include "core/tab_writes.hpp"
#include "core/tabs.hpp"
#include "platform/files.hpp"
#include "platform/inotify.hpp"

namespace mirelpad::core {

using ChangedPaths = Channel<std::string>;

struct FileSnapshot {
  enum class State : std::uint8_t { Unknown, Missing, Present };
  State state = State::Unknown;
  platform::FileStamp stamp;
  bool operator==(const FileSnapshot&) const = default;
};

struct PolledFile {
  std::string path;  // folder joined with the name as passed in
  FileSnapshot snapshot;
  std::optional<std::uint64_t> hash;
  // Further rounds in which the content is hashed although the snapshot did not change: a rewrite within
  // the file system's time resolution keeps size and time.
  std::uint8_t checks_left = 2;
};

struct FolderWatch {
  std::string folder;   // as first given: the parent of the first watched file in it
  std::string watched;  // the path the folder is natively watched under
  std::map<std::string, std::pair<std::string, std::size_t>> names;  // name key -> (name as given, count)
  std::uint64_t token = 0;
  bool polled = true;  // until native watching is confirmed, and for good where it is not available
};

// A watched path that is a symbolic link. The file it leads to is watched as well (in its own folder, which
// may be another), and a change of that file is reported under the link's path too: the file's own
// notifications name only the file, and a tab of the link must hear every write to it.
struct WatchedLink {
  std::string path;    // as passed in
  std::string target;  // the file the link led to when it was first watched
  std::size_t count = 0;
};

struct WatchState {
  std::map<std::string, FolderWatch> folders;  // folder key -> folder
  std::map<std::string, PolledFile> polled;    // polled key -> file
  std::map<std::string, WatchedLink> links;    // polled key of the link -> link
  std::uint64_t registrations = 0;
};

// rank: innermost (after the FileWatcher handle's lock)
using SharedWatchState = Mutex<WatchState>;

struct WatchFolder {
  std::string key;
  std::string folder;
  std::uint64_t token = 0;
};
struct UnwatchFolder {
  std::string watched;
};
struct WatchRequest {
  std::optional<WatchFolder> watch;  // exactly one of the four is set
  std::optional<UnwatchFolder> unwatch;
  std::optional<std::string> relink;  // a watched link itself changed: watch the file it leads to now
  // A file added to a folder whose watch is already confirmed: reported once, as the folder's confirmation
  // reported the files it found.
  std::optional<std::string> confirm;
};

struct PollWake {};

using NativeWatcherFactory =
    std::function<std::expected<std::unique_ptr<platform::FolderWatcher>, std::string>(platform::FolderEventHandler)>;

// Where the watcher meets the system; tests put their own parts in.
struct WatcherConfig {
  std::chrono::milliseconds poll_interval{2000};
  std::function<bool(const std::string&)> is_network = platform::is_network_file_system;
  NativeWatcherFactory make_native = platform::create_inotify_watcher;
};

// The handle the shell keeps. Destroying it closes the request and wake channels, which ends the threads.
class FileWatcher {
 public:
  FileWatcher(std::shared_ptr<SharedWatchState> state, std::shared_ptr<Channel<PollWake>> wakes,
              std::shared_ptr<Channel<WatchRequest>> requests);
  FileWatcher(FileWatcher&&) = default;
  FileWatcher& operator=(FileWatcher&& other) noexcept;
  ~FileWatcher();

  const std::shared_ptr<SharedWatchState>& state() const { return state_; }
  bool has_native_watching() const { return requests_ != nullptr; }

 private:
  friend void watch_path(FileWatcher& watcher, std::string_view path);
  friend void unwatch_path(FileWatcher& watcher, std::string_view path);
  void close();
  std::shared_ptr<SharedWatchState> state_;
  std::shared_ptr<Channel<PollWake>> wakes_;
  std::shared_ptr<Channel<WatchRequest>> requests_;  // none: every folder is polled
};

// Starts the poll thread "mirelpad-poll" and, when the native watcher can be made, the start thread
// "mirelpad-watch-start". Call it once "mirelpad-watch" reads the channel.
FileWatcher start_file_watcher(std::shared_ptr<ChangedPaths> changed, WatcherConfig config = {});

// Counted per path: a file watched by two tabs stays watched until both let go. A path without a parent
// folder or without a name is ignored. A symbolic link is watched with the file it leads to (WatchedLink).
void watch_path(FileWatcher& watcher, std::string_view path);
void unwatch_path(FileWatcher& watcher, std::string_view path);

// The first text of the list whose NFC form equals the given (normalised) path.
std::optional<std::string> find_normalized_path(std::span<const std::string> paths, std::string_view normalized);

// The native watcher's event handler: maps reported paths to watched files and sends those on the channel.
// A rescan or an error sends every watched file; a folder that is gone has its files sent and polled.
// A change of a watched link's own entry also asks the start thread, when there is one, to follow the link anew.
void forward_watch_event(SharedWatchState& state, ChangedPaths& changed, Channel<PollWake>& wakes,
                         const platform::FolderEvent& event, Channel<WatchRequest>* requests = nullptr);

// SipHash-1-3 with both keys 0 over the whole file; none when it cannot be read.
std::optional<std::uint64_t> content_hash(const std::string& path);
std::uint64_t siphash13(std::string_view bytes);

// How long a path must be quiet before it is read again: one save by another program gives several
// notifications (temporary file, rename, attributes) and costs one read.
inline constexpr std::chrono::milliseconds QUIET_TIME{75};

// The paths waiting for their quiet time, keyed by NFC form.
class PendingPaths {
 public:
  using Clock = std::chrono::steady_clock;
  // A path already pending gets the new deadline and the newly received text.
  void add(std::string path, Clock::time_point now);
  std::optional<Clock::time_point> earliest_deadline() const;
  // Takes out every path whose deadline has come.
  std::vector<std::string> take_due(Clock::time_point now);
  bool empty() const { return pending_.empty(); }

 private:
  std::map<std::string, std::pair<std::string, Clock::time_point>> pending_;
};

// The body of "mirelpad-watch": runs check once per path after its quiet time; returns when the channel
// is closed (paths still pending are dropped).
void watch_debounce_loop(ChangedPaths& changed, const std::function<void(const std::string&)>& check);

// ---- turning a report into updates of the open tabs ----

// Per NFC path: raised each time a check of the path starts; a check whose generation is no longer the
// newest when its read ends is thrown away. Kept in the shell's state, entries are never removed.
using ReadGenerations = std::map<std::string, std::uint64_t>;

// What the first half of a check hands the second: the generation and, when the file is read, every tab
// of the path with its write counter as it was.
struct PathCheck {
  std::string key;
  std::uint64_t generation = 0;
  bool read_follows = false;
  std::vector<TabWriteCount> snapshot;
  // The folder the path led through when the check began: a read through another one is not the tabs' file.
  std::optional<FolderId> folder;
};

struct RefusalNotice {
  std::string tab_id;
  ApiError error;
};

// What one check produced, for the shell to send after it: "external" for each outside change, the
// refusal notices and the re-writes of kept texts (through its write-event handler, without the state lock).
struct CheckEvents {
  std::vector<DiskChange> outside_changes;
  std::vector<RefusalNotice> refusals;
  std::vector<std::string> rewrite_unwritten;  // tab ids
  bool tab_state_changed = false;
};

// Under the state lock. None when no tab shows the path. A file that is gone (no such file, or a folder on
// its way is no folder) marks its tabs deleted on disk and is not read; a file whose metadata cannot be read
// for another reason (no access, say) is left alone: it is not known to be gone.
std::optional<PathCheck> begin_path_check(TabList& tabs, ReadGenerations& generations, std::string_view path,
                                          bool& tab_state_changed);

// Under the state lock again, after read_document_file(path) ran without it.
CheckEvents finish_path_check(TabList& tabs, const ReadGenerations& generations, std::string_view path,
                              const PathCheck& check, const std::expected<DocumentText, IoError>& read);

}  // namespace mirelpad::core
