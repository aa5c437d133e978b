#pragma once
// Outside changes to open files, the shell's side: the file watcher behind the shell's DocumentWatch, and
// the thread "mirelpad-watch" that re-reads a reported file once it has been quiet for 75 ms and updates
// its tabs: marks them deleted on disk, sends "external", shows a refusal once, or writes a held text back
// to a file that returned as the editor left it.
#include <expected>
#include <memory>
#include <string>

#include "app/shell/shell.hpp"
#include "core/sync.hpp"
#include "core/watcher.hpp"

namespace mirelpad::app {

// Ends the watcher's threads and "mirelpad-watch" when it goes.
class FileWatch final : public DocumentWatch {
 public:
  FileWatch(core::FileWatcher watcher, std::shared_ptr<core::ChangedPaths> changed)
      : watcher_(std::move(watcher)), changed_(std::move(changed)) {}
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  ~FileWatch() override { changed_->close(); }
  // Called with the state lock held.
  void watch_path(const std::string& path) override;
  void unwatch_path(const std::string& path) override;

 private:
  core::Mutex<core::FileWatcher> watcher_;  // rank: after the state lock, before the watch map lock
  std::shared_ptr<core::ChangedPaths> changed_;
};

// Starts "mirelpad-watch" and then the file watcher whose reports it reads. The program cannot run
// without that thread: a failed start gives the system's error text for setup to stop on.
std::expected<std::shared_ptr<FileWatch>, std::string> start_document_watch(const ShellRef& shell,
                                                                            core::WatcherConfig config = {});

// One check of a reported path: the state lock twice, the file read between them without any lock.
void check_watched_path(const ShellRef& shell, const std::string& path);

}  // namespace mirelpad::app
