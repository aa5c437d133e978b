#include "platform/inotify.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/threads.hpp"

namespace mirelpad::platform {
namespace {

constexpr std::uint32_t FOLDER_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr std::uint32_t FOLDER_ENDED = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

std::string error_text(int code) { return std::strerror(code); }

std::string join(const std::string& folder, const char* name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// One inotify instance, shared by the handle and the reader thread; whichever lets go last closes it.
struct Instance {
  int fd = -1;
  int stop_fd = -1;
  FolderEventHandler handler;

  // rank: innermost of this layer; held for map work and the add/remove calls, never while the handler runs
  std::mutex mutex;
  std::map<int, std::map<std::string, std::size_t>> paths_of_watch;  // watch descriptor -> path -> count
  std::map<std::string, int> watch_of_path;

  ~Instance() {
    if (fd >= 0) ::close(fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  std::expected<void, WatchError> watch(const std::string& folder) {
    std::lock_guard guard(mutex);
    int wd = ::inotify_add_watch(fd, folder.c_str(), FOLDER_MASK);
    if (wd < 0) return std::unexpected(WatchError{errno, error_text(errno)});
    auto known = watch_of_path.find(folder);
    if (known != watch_of_path.end() && known->second != wd) {
      // The path now leads to another folder than before (the old one was replaced): move its count.
      drop_path(known->second, folder, /*all=*/true);
    }
    watch_of_path[folder] = wd;
    paths_of_watch[wd][folder] += 1;
    return {};
  }

  void unwatch(const std::string& folder) {
    std::lock_guard guard(mutex);
    auto known = watch_of_path.find(folder);
    if (known == watch_of_path.end()) return;
    drop_path(known->second, folder, /*all=*/false);
  }

  // With the lock held.
  void drop_path(int wd, const std::string& folder, bool all) {
    auto watch = paths_of_watch.find(wd);
    if (watch == paths_of_watch.end()) return;
    auto entry = watch->second.find(folder);
    if (entry != watch->second.end() && (all || --entry->second == 0)) {
      watch->second.erase(entry);
      watch_of_path.erase(folder);
    }
    if (watch->second.empty()) {
      ::inotify_rm_watch(fd, wd);
      paths_of_watch.erase(watch);
    }
  }

  // With the lock held: forgets a watch whose folder is gone and gives the paths it was watched under.
  std::vector<std::string> end_watch(int wd, bool remove_from_kernel) {
    std::vector<std::string> gone;
    auto watch = paths_of_watch.find(wd);
    if (watch == paths_of_watch.end()) return gone;
    for (const auto& [path, count] : watch->second) {
      gone.push_back(path);
      watch_of_path.erase(path);
    }
    paths_of_watch.erase(watch);
    // A renamed folder keeps its watch in the kernel under the new name; it no longer is the folder asked for.
    if (remove_from_kernel) ::inotify_rm_watch(fd, wd);
    return gone;
  }

  // Turns one read's worth of notifications into events, in the order they came.
  std::vector<FolderEvent> translate(const char* data, std::size_t length) {
    std::vector<FolderEvent> events;
    auto add = [&](FolderEvent::Kind kind, std::vector<std::string> paths) {
      if (kind == FolderEvent::Kind::Changed && paths.empty()) return;
      if (kind == FolderEvent::Kind::Changed && !events.empty() && events.back().kind == kind) {
        auto& into = events.back().paths;
        into.insert(into.end(), paths.begin(), paths.end());
        return;
      }
      events.push_back(FolderEvent{kind, std::move(paths), {}});
    };
    std::lock_guard guard(mutex);
    for (std::size_t offset = 0; offset + sizeof(inotify_event) <= length;) {
      inotify_event event;
      std::memcpy(&event, data + offset, sizeof event);
      const char* name = data + offset + sizeof(inotify_event);
      offset += sizeof(inotify_event) + event.len;
      if (event.mask & IN_Q_OVERFLOW) {
        add(FolderEvent::Kind::Rescan, {});
        continue;
      }
      if (event.mask & FOLDER_ENDED) {
        auto gone = end_watch(event.wd, (event.mask & IN_MOVE_SELF) != 0);
        if (!gone.empty()) add(FolderEvent::Kind::FolderGone, std::move(gone));
        continue;
      }
      if (event.len == 0 || name[0] == '\0') continue;  // the folder itself, not one of its entries
      auto watch = paths_of_watch.find(event.wd);
      if (watch == paths_of_watch.end()) continue;
      std::vector<std::string> paths;
      for (const auto& [folder, count] : watch->second) paths.push_back(join(folder, name));
      add(FolderEvent::Kind::Changed, std::move(paths));
    }
    return events;
  }
};

void read_notifications(const std::shared_ptr<Instance>& instance) {
  alignas(inotify_event) std::array<char, 64 * 1024> buffer;
  std::array<pollfd, 2> waits{pollfd{instance->fd, POLLIN, 0}, pollfd{instance->stop_fd, POLLIN, 0}};
  for (;;) {
    if (::poll(waits.data(), waits.size(), -1) < 0) {
      if (errno == EINTR) continue;
      instance->handler(FolderEvent{FolderEvent::Kind::Error, {}, "poll: " + error_text(errno)});
      return;
    }
    if (waits[1].revents != 0) return;
    if (waits[0].revents & (POLLERR | POLLNVAL)) {
      instance->handler(FolderEvent{FolderEvent::Kind::Error, {}, "the inotify descriptor failed"});
      return;
    }
    ssize_t got = ::read(instance->fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      instance->handler(FolderEvent{FolderEvent::Kind::Error, {}, "read: " + error_text(errno)});
      return;
    }
    for (auto& event : instance->translate(buffer.data(), static_cast<std::size_t>(got))) {
      instance->handler(std::move(event));
    }
  }
}

class InotifyWatcher final : public FolderWatcher {
 public:
  explicit InotifyWatcher(std::shared_ptr<Instance> instance) : instance_(std::move(instance)) {}
  ~InotifyWatcher() override {
    std::uint64_t one = 1;
    // The reader thread sees this, ends and lets go of the instance; a failed write leaves it waiting,
    // which only costs the thread.
    [[maybe_unused]] auto written = ::write(instance_->stop_fd, &one, sizeof one);
  }
  std::expected<void, WatchError> watch_folder(const std::string& folder) override { return instance_->watch(folder); }
  void unwatch_folder(const std::string& folder) override { instance_->unwatch(folder); }

 private:
  std::shared_ptr<Instance> instance_;
};

}  // namespace

bool WatchError::out_of_watches() const { return code == ENOSPC; }

std::expected<std::unique_ptr<FolderWatcher>, std::string> create_inotify_watcher(FolderEventHandler handler) {
  auto instance = std::make_shared<Instance>();
  instance->handler = std::move(handler);
  instance->fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (instance->fd < 0) return std::unexpected("inotify_init1: " + error_text(errno));
  instance->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (instance->stop_fd < 0) return std::unexpected("eventfd: " + error_text(errno));
  auto started = start_detached_thread("mirelpad-inotify", [instance] { read_notifications(instance); });
  if (!started) return std::unexpected("Cannot start the thread mirelpad-inotify: " + started.error());
  return std::make_unique<InotifyWatcher>(std::move(instance));
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(info.st_size),
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

}  // namespace mirelpad::platform
