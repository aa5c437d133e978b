#pragma once
// Folder change notifications on inotify, and a file's size and last-write time for the file watcher's
// polling.
//
// Folders are watched one level deep, never recursively. The kernel gives one watch per inode, so two
// paths that reach one folder (a symlink, a bind mount) share it; the watcher counts the paths on each
// watch and removes it from the kernel only when the last path lets go.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirelpad::platform {

struct FolderEvent {
  enum class Kind : std::uint8_t {
    Changed,     // paths: something happened to these entries of watched folders (any kind of change)
    Rescan,      // the kernel dropped events (queue overflow): anything may have changed
    Error,       // reading notifications failed; message says why
    FolderGone,  // paths: watched folders that were deleted, renamed or unmounted; their watch is over
  };
  Kind kind = Kind::Changed;
  std::vector<std::string> paths;
  std::string message;
};

// Runs on the watcher's own thread "mirelpad-inotify", one call per batch of notifications.
using FolderEventHandler = std::function<void(FolderEvent)>;

struct WatchError {
  int code = 0;  // errno
  std::string message;
  // The user's limit of inotify watches is reached (ENOSPC from the kernel).
  bool out_of_watches() const;
};

class FolderWatcher {
 public:
  virtual ~FolderWatcher() = default;
  // Starts watching the folder's entries under this path; a second call for the same path counts.
  virtual std::expected<void, WatchError> watch_folder(const std::string& folder) = 0;
  // Undoes one watch_folder of that path; unknown paths are ignored.
  virtual void unwatch_folder(const std::string& folder) = 0;
};

// An inotify instance with its reader thread. The handler is held until the watcher is destroyed and the
// thread has seen it; the thread is never joined.
std::expected<std::unique_ptr<FolderWatcher>, std::string> create_inotify_watcher(FolderEventHandler handler);

struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // last-write time in nanoseconds since 1970
  bool operator==(const FileStamp&) const = default;
};
// Size and last-write time of the file the path names (links followed); none when it cannot be inspected.
std::optional<FileStamp> file_stamp(const std::string& path);

}  // namespace mirelpad::platform
