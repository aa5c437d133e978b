/*
 * Drives the file watcher with real temporary folders, with a fake native watcher, and through
 * direct calls on a watch state built by hand. Paths go in through watch_path and unwatch_path,
 * and reports come out of a ChangedPaths channel, which the helpers drain against deadlines
 * because other threads send to it. The folder, link and polling entries in between are shared
 * with those threads, so the tests read them under lock(). A test that changes natively watched
 * files first waits for the native watch and takes the confirming reports, so that what it reads
 * next belongs to its own change. The last two tests exercise the inotify layer and the debounce
 * loop by themselves.
 */
#include "core/watcher.hpp"

#include <gtest/gtest.h>

#include "core/document_file.hpp"
#include "core/tests/temp_folder.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace mirelpad::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::TempFolder;

void write(const std::string& path, const std::string& text) { testing::write_bytes(path, text); }

// Everything the channel carries within the time, in order.
std::vector<std::string> collect(ChangedPaths& changed, std::chrono::milliseconds within) {
  std::vector<std::string> got;
  // One deadline covers the whole drain; a new timeout for each report would let a steady stream
  // of them stretch the wait without limit.
  auto deadline = std::chrono::steady_clock::now() + within;
  while (auto path = changed.receive_until(deadline)) got.push_back(*path);
  return got;
}

// Waits (under load, sanitizers, up to `within`) until at least `count` reports came, then takes what
// follows within `settle`, so repeats still show.
std::vector<std::string> collect_at_least(ChangedPaths& changed, std::size_t count, std::chrono::milliseconds settle,
                                          std::chrono::milliseconds within = 5000ms) {
  std::vector<std::string> got;
  auto deadline = std::chrono::steady_clock::now() + within;
  while (got.size() < count) {
    auto path = changed.receive_until(deadline);
    // On a timeout the short list goes back without the settle phase, so the caller's expectation
    // fails and can show what did come.
    if (!path) return got;
    got.push_back(*path);
  }
  for (auto more : collect(changed, settle)) got.push_back(std::move(more));
  return got;
}

// Waits until the path comes (other paths are dropped); false when it does not within the time.
bool reported(ChangedPaths& changed, const std::string& path, std::chrono::milliseconds within = 3000ms) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (auto got = changed.receive_until(deadline)) {
    // Reports behind the matching one stay in the channel. Where one change can give several,
    // drain them with collect before expecting the same path again, or a leftover passes for the
    // new change.
    if (*got == path) return true;
  }
  return false;
}

// Tries 300 times, 10 ms apart, so for about three seconds. An entry for the folder that is still
// marked as polled does not count.
bool natively_watched(FileWatcher& watcher, const std::string& folder) {
  for (int i = 0; i < 300; ++i) {
    {
      // The guard sits in its own block so that it is released before the sleep; held across it,
      // it would keep other threads from making the very change waited for.
      auto state = lock(*watcher.state());
      for (const auto& [key, entry] : state->folders) {
        if (entry.folder == folder && !entry.polled) return true;
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A native watcher that records its calls and never reports; it can be told to fail like a system whose
// inotify watches ran out.
struct FakeNative final : platform::FolderWatcher {
  struct Calls {
    std::vector<std::string> watched, unwatched;
  };
  // Shared with the test because the fake itself is handed over to the watcher as a unique_ptr.
  // The mutex lets the test read the record while the watcher may still be adding to it.
  std::shared_ptr<Mutex<Calls>> calls;
  bool out_of_watches = false;
  std::expected<void, platform::WatchError> watch_folder(const std::string& folder) override {
    // A refused call returns before it is recorded, so watched lists only folders that were given
    // a watch.
    if (out_of_watches) return std::unexpected(platform::WatchError{28 /* ENOSPC */, "No space left on device"});
    lock(*calls)->watched.push_back(folder);
    return {};
  }
  void unwatch_folder(const std::string& folder) override { lock(*calls)->unwatched.push_back(folder); }
};

WatcherConfig fake_config(std::shared_ptr<Mutex<FakeNative::Calls>> calls, bool out_of_watches = false) {
  WatcherConfig config;
  // Short enough that the tests' waits of 400 ms to a second span several polling rounds.
  config.poll_interval = 100ms;
  // The event handler passed in is dropped, so no file change arrives natively with this
  // configuration; a change that is reported must have been found another way, such as by polling.
  config.make_native = [calls, out_of_watches](platform::FolderEventHandler) {
    auto fake = std::make_unique<FakeNative>();
    fake->calls = calls;
    fake->out_of_watches = out_of_watches;
    return std::expected<std::unique_ptr<platform::FolderWatcher>, std::string>(std::move(fake));
  };
  return config;
}

TEST(FileWatcher, NativeWatchReportsEachFileOnceWhenConfirmedThenItsChangesOnly) {
  TempFolder folder;
  auto a = folder / "a.md", b = folder / "b.md", other = folder / "other.md";
  write(a, "a");
  write(b, "b");
  auto changed = std::make_shared<ChangedPaths>();
  auto watcher = start_file_watcher(changed);
  watch_path(watcher, a);
  watch_path(watcher, b);
  ASSERT_TRUE(natively_watched(watcher, folder.path()));
  auto first = collect_at_least(*changed, 2, 200ms);
  // A multiset ignores the order of the two reports but keeps their number, so a file reported
  // twice within the settle time fails here.
  EXPECT_EQ(std::multiset<std::string>(first.begin(), first.end()), (std::multiset<std::string>{a, b}));

  write(other, "not watched");
  write(a, "changed by another program");
  // One write can raise several native events, so at least one report is asked for, not exactly
  // one. The loop below then shows that none of them is for other.md.
  auto later = collect_at_least(*changed, 1, 300ms);
  EXPECT_FALSE(later.empty());
  for (const auto& path : later) EXPECT_EQ(path, a);
  EXPECT_TRUE(lock(*watcher.state())->polled.empty()) << "natively watched files are not polled";
}

// A file opened in a folder that is already watched is confirmed too, once, like the files its folder's
// watch found.
TEST(FileWatcher, AFileAddedToAWatchedFolderIsReportedOnceWhenConfirmed) {
  TempFolder folder;
  auto a = folder / "a.md", b = folder / "b.md";
  write(a, "a");
  write(b, "b");
  auto changed = std::make_shared<ChangedPaths>();
  auto watcher = start_file_watcher(changed);
  watch_path(watcher, a);
  // The folder's watch must be confirmed before b is added. Added earlier, b could be reported as
  // part of that confirmation, and the case of a late file would go untested.
  ASSERT_TRUE(natively_watched(watcher, folder.path()));
  EXPECT_EQ(collect_at_least(*changed, 1, 200ms), std::vector<std::string>{a});

  watch_path(watcher, b);
  EXPECT_EQ(collect_at_least(*changed, 1, 300ms), std::vector<std::string>{b});
}

TEST(FileWatcher, CountsWatchesPerPathAndPerFolder) {
  TempFolder folder;
  auto a = folder / "a.md", b = folder / "b.md";
  auto calls = std::make_shared<Mutex<FakeNative::Calls>>();
  auto changed = std::make_shared<ChangedPaths>();
  auto watcher = start_file_watcher(changed, fake_config(calls));
  watch_path(watcher, a);
  watch_path(watcher, a);  // the same file in a second tab
  watch_path(watcher, b);
  ASSERT_TRUE(natively_watched(watcher, folder.path()));
  EXPECT_EQ(lock(*calls)->watched, std::vector<std::string>{folder.path()}) << "one watch per folder";

  // Takes a from two to one and b from one to none, so a's name alone keeps the folder entry
  // alive. The second unwatch of a further down empties it.
  unwatch_path(watcher, a);
  unwatch_path(watcher, b);
  {
    auto state = lock(*watcher.state());
    ASSERT_EQ(state->folders.size(), 1u) << "a is still open in one tab";
    EXPECT_EQ(state->folders.begin()->second.names.size(), 1u);
  }
  unwatch_path(watcher, a);
  EXPECT_TRUE(lock(*watcher.state())->folders.empty());
  // The entry is gone as soon as unwatch_path returns, but the native unwatch may follow later, so
  // the record is looked at for up to a second.
  for (int i = 0; i < 100 && lock(*calls)->unwatched.empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(lock(*calls)->unwatched, std::vector<std::string>{folder.path()});
}

TEST(FileWatcher, IgnoresPathsWithoutFolderOrName) {
  auto changed = std::make_shared<ChangedPaths>();
  auto watcher = start_file_watcher(changed, fake_config(std::make_shared<Mutex<FakeNative::Calls>>()));
  // The first path has neither part, the second no folder and the third no name. Each is also
  // unwatched, which must cope with a path that was never counted.
  for (const char* path : {"", "name.md", "/folder/"}) {
    watch_path(watcher, path);
    unwatch_path(watcher, path);
  }
  EXPECT_TRUE(lock(*watcher.state())->folders.empty());
}

// Network folders, and folders whose native watch fails because the system's watches ran out, are polled.
TEST(FileWatcher, PolledFilesReportChangesButNotTheirFirstSight) {
  for (bool network : {true, false}) {
    SCOPED_TRACE(network ? "network file system" : "out of inotify watches");
    TempFolder folder;
    auto file = folder / "notes.md";
    write(file, "one");
    auto calls = std::make_shared<Mutex<FakeNative::Calls>>();
    // In the network round the fake is able to give watches, so an empty record shows that it was
    // not asked, rather than that it refused.
    auto config = fake_config(calls, /*out_of_watches=*/!network);
    if (network) config.is_network = [](const std::string&) { return true; };
    auto changed = std::make_shared<ChangedPaths>();
    auto watcher = start_file_watcher(changed, config);
    watch_path(watcher, file);
    // Waits for about four rounds of 100 ms, so the later looks at the unchanged file must stay
    // silent as well as the first.
    EXPECT_TRUE(collect(*changed, 400ms).empty()) << "first sight is no change";
    EXPECT_TRUE(lock(*watcher.state())->folders.begin()->second.polled);
    if (network) {
      EXPECT_TRUE(lock(*calls)->watched.empty()) << "network folders are never watched natively";
    }

    // The text grows from 3 to 11 bytes, so the size shows the change even if the file's time
    // stamp is too coarse to differ.
    write(file, "one and two");
    EXPECT_TRUE(reported(*changed, file, 1000ms));
    fs::remove(file);
    EXPECT_TRUE(reported(*changed, file, 1000ms)) << "a file that disappears is reported";
  }
}

TEST(FileWatcher, PollingHashCatchesRewriteWithSameSizeAndTimeOnlyRightAfterAChange) {
  TempFolder folder;
  auto file = folder / "notes.md";
  write(file, "aaaa");
  auto config = fake_config(std::make_shared<Mutex<FakeNative::Calls>>());
  config.is_network = [](const std::string&) { return true; };
  // Rounds a second apart, so that a busy machine still makes each step within the round it is meant for.
  config.poll_interval = 1000ms;
  auto changed = std::make_shared<ChangedPaths>();
  auto watcher = start_file_watcher(changed, config);
  watch_path(watcher, file);
  std::this_thread::sleep_for(100ms);  // the first round, woken by watch_path, has seen the file

  // Writes text of the same length and puts the old modification time back, so size and time both
  // match and only the content can give the rewrite away.
  auto rewrite_keeping_time = [&](const std::string& text) {
    auto time = fs::last_write_time(file);
    write(file, text);
    fs::last_write_time(file, time);
  };
  rewrite_keeping_time("bbbb");
  EXPECT_TRUE(reported(*changed, file, 2500ms)) << "within the two hashed rounds after first sight";

  // If the first rewrite was reported in the round at 1 s, this sleep ends near 4.5 s. The rounds
  // at 2 and 3 s have then spent the two hash checks, and those at 5 and 6 s go by size and time
  // alone.
  std::this_thread::sleep_for(3500ms);  // two more rounds without a change use up the hash checks
  rewrite_keeping_time("cccc");
  EXPECT_TRUE(collect(*changed, 2500ms).empty()) << "later such rewrites are not noticed";
}

TEST(FileWatcher, ContentHashReadsNoMoreThanTheDocumentLimit) {
  TempFolder folder;
  // Makes a file of exactly size bytes: size - 1 zeros and then last, so two files of equal size
  // differ in their final byte at most. The temporary stream closes at the end of its statement,
  // so the byte is written before the path is returned.
  const auto make = [&](const char* name, std::uint64_t size, char last) {
    const auto path = folder / name;
    write(path, "");
    fs::resize_file(path, size - 1);  // sparse: costs no disk
    std::ofstream(path, std::ios::binary | std::ios::app) << last;
    return path;
  };
  // Puts the final byte at offset MAX_DOCUMENT_BYTES + 9, well outside the part that may be read.
  const std::uint64_t over = MAX_DOCUMENT_BYTES + 10;
  // The two differ only past the limit: equal hashes show that those bytes were not read.
  EXPECT_EQ(content_hash(make("a.md", over, 'a')), content_hash(make("b.md", over, 'b')));
  // The files are 11 and 10 bytes over the limit and hold only zeros up to it, so nothing but the
  // length can make the hashes differ.
  EXPECT_NE(content_hash(make("c.md", over + 1, 'a')), content_hash(make("d.md", over, 'a')))
      << "the length still counts";
  EXPECT_NE(content_hash(make("e.md", 100, 'a')), content_hash(make("f.md", 100, 'b')))
      << "within the limit every byte counts";
}

TEST(FileWatcher, DeletedOrRenamedWatchedFolderReportsItsFilesAndGoesOnByPolling) {
  for (bool rename : {false, true}) {
    SCOPED_TRACE(rename ? "renamed" : "deleted");
    TempFolder parent;
    auto dir = fs::path(parent.path()) / "docs";
    fs::create_directories(dir);
    auto file = (dir / "a.md").string();
    write(file, "a");
    WatcherConfig config;
    // Only the interval is set and the native watcher stays the default one, because the fake
    // would never notice that the folder went away.
    config.poll_interval = 100ms;
    auto changed = std::make_shared<ChangedPaths>();
    auto watcher = start_file_watcher(changed, config);
    watch_path(watcher, file);
    ASSERT_TRUE(natively_watched(watcher, dir.string()));
    // Takes the confirming report of a.md. Left in the channel, it would satisfy the next check
    // whether or not the loss of the folder was noticed.
    collect(*changed, 100ms);

    if (rename) {
      fs::rename(dir, fs::path(parent.path()) / "docs-old");
    } else {
      fs::remove_all(dir);
    }
    EXPECT_TRUE(reported(*changed, file));
    // The switch to polling may come after the report, so it gets up to a second of its own.
    for (int i = 0; i < 100 && !lock(*watcher.state())->folders.begin()->second.polled; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(lock(*watcher.state())->folders.begin()->second.polled);
    collect(*changed, 300ms);

    // An inotify watch follows the folder itself and not its path. After a rename it would say
    // nothing about a new folder made under the old name, whereas polling looks at the path again.
    fs::create_directories(dir);
    write(file, "back again");
    EXPECT_TRUE(reported(*changed, file, 1000ms)) << "the returning file is found by polling";
  }
}

TEST(FileWatcher, ForwardsOnlyWatchedNamesUnderTheirOwnSpellingAndEverythingOnRescan) {
  // No watcher runs here: the events are forwarded on the test's own thread, so the reports are in
  // the channel when the call returns and 10 ms are enough to drain it.
  SharedWatchState state;
  ChangedPaths changed;
  Channel<PollWake> wakes;
  {
    auto watch = lock(state);
    FolderWatch folder{"/docs", "/docs", {}, 1, false};
    // The key is the composed name, é as C3 A9, and the value keeps the tab's spelling, e followed
    // by CC 81. An event is matched by the key and reported with the value.
    folder.names["caf\xC3\xA9.md"] = {"cafe\xCC\x81.md", 1};  // watched in decomposed form
    folder.names["b.md"] = {"b.md", 1};
    watch->folders["/docs"] = folder;
  }
  using Kind = platform::FolderEvent::Kind;
  // Only the third path matches. The first is not a watched name, the second has a watched name in
  // an unwatched folder, and the last has no folder to look up.
  forward_watch_event(state, changed, wakes,
                      {Kind::Changed, {"/docs/other.md", "/elsewhere/b.md", "/docs/caf\xC3\xA9.md", "b.md"}, {}});
  EXPECT_EQ(collect(changed, 10ms), std::vector<std::string>{"/docs/cafe\xCC\x81.md"});

  // A rescan names no paths, so what changed is unknown and every watched file has to be reported.
  forward_watch_event(state, changed, wakes, {Kind::Rescan, {}, {}});
  auto all = collect(changed, 10ms);
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()),
            (std::set<std::string>{"/docs/b.md", "/docs/cafe\xCC\x81.md"}));
}

// A tab of a symbolic link hears every write of the file the link leads to, also in another folder and
// also when the file is replaced by a rename; the link itself stays watched, for its own deletion.
TEST(FileWatcher, ALinkIsWatchedWithTheFileItLeadsTo) {
  for (bool polled : {false, true}) {
    SCOPED_TRACE(polled ? "polled" : "watched natively");
    TempFolder folder;
    fs::create_directories(folder / "links");
    fs::create_directories(folder / "files");
    const std::string file = folder / "files/a.md", link = folder / "links/link.md";
    write(file, "one");
    // The target is relative to the link's own folder, so it leads to files/a.md, in a folder that
    // no tab asked for directly.
    fs::create_symlink("../files/a.md", link);
    WatcherConfig config;
    config.poll_interval = 100ms;
    if (polled) config.is_network = [](const std::string&) { return true; };
    auto changed = std::make_shared<ChangedPaths>();
    auto watcher = start_file_watcher(changed, config);
    watch_path(watcher, link);
    watch_path(watcher, link);  // a second tab of the link
    if (!polled) {
      ASSERT_TRUE(natively_watched(watcher, folder / "files"));
      ASSERT_TRUE(natively_watched(watcher, folder / "links"));
    }
    collect(*changed, 300ms);

    // The rename puts a different inode under the name a.md. A watch on the old file itself would
    // hear nothing more, while one on its folder sees the name change hands.
    write(folder / "files/.a.md.tmp", "two, renamed over it");
    fs::rename(folder / "files/.a.md.tmp", file);
    EXPECT_TRUE(reported(*changed, link, 2000ms));
    collect(*changed, 300ms);
    if (!polled) {
      // Pointed at another file, in a folder no tab watched: that file's writes are heard from then on.
      fs::create_directories(folder / "other");
      write(folder / "other/b.md", "b");
      fs::create_symlink("../other/b.md", folder / "links/.link.tmp");
      fs::rename(folder / "links/.link.tmp", link);
      EXPECT_TRUE(reported(*changed, link, 2000ms));
      // The new target's folder must be watched before b.md is written again, or that write could
      // pass unheard.
      ASSERT_TRUE(natively_watched(watcher, folder / "other"));
      collect(*changed, 300ms);
      write(folder / "other/b.md", "b, changed");
      EXPECT_TRUE(reported(*changed, link, 2000ms));
      EXPECT_FALSE(lock(*watcher.state())->folders.contains(folder / "files")) << "nothing leads there";
      collect(*changed, 300ms);
    }
    fs::remove(link);
    EXPECT_TRUE(reported(*changed, link, 2000ms)) << "the link's own deletion";

    unwatch_path(watcher, link);
    // The two entries are the link's folder and its target's folder; both stay although the link
    // itself has just been deleted.
    EXPECT_EQ(lock(*watcher.state())->folders.size(), 2u) << "the second tab still watches";
    unwatch_path(watcher, link);
    // This guard lasts to the end of the round, so no call that takes the same lock may follow it.
    // Declared after watcher, it is released before the watcher is destroyed.
    auto state = lock(*watcher.state());
    EXPECT_TRUE(state->folders.empty());
    EXPECT_TRUE(state->links.empty());
    EXPECT_TRUE(state->polled.empty());
  }
}

TEST(FileWatcher, ForwardsAChangeOfALinkedFileUnderEveryLinkToIt) {
  SharedWatchState state;
  ChangedPaths changed;
  Channel<PollWake> wakes;
  {
    auto watch = lock(state);
    FolderWatch folder{"/docs", "/docs", {}, 1, false};
    // The count of three fits one tab of the file itself plus one for each of the two links that
    // lead to it.
    folder.names["a.md"] = {"a.md", 3};
    folder.names["link.md"] = {"link.md", 1};
    watch->folders["/docs"] = folder;
    watch->links["/docs/link.md"] = {"/docs/link.md", "/docs/a.md", 1};
    // There is no entry for the folder /other, so this link can be found only by its target in the
    // links map.
    watch->links["/other/link.md"] = {"/other/link.md", "/docs/a.md", 1};
  }
  using Kind = platform::FolderEvent::Kind;
  forward_watch_event(state, changed, wakes, {Kind::Changed, {"/docs/a.md"}, {}});
  EXPECT_EQ(collect(changed, 10ms), (std::vector<std::string>{"/docs/a.md", "/docs/link.md", "/other/link.md"}));
  // A change of the link is not passed on to its target, nor to the other link with the same
  // target.
  forward_watch_event(state, changed, wakes, {Kind::Changed, {"/docs/link.md"}, {}});
  EXPECT_EQ(collect(changed, 10ms), std::vector<std::string>{"/docs/link.md"}) << "the link itself";
}

// The kernel's queue holds 16384 events by default; a reader that falls behind gets an overflow notice.
TEST(InotifyWatcher, QueueOverflowGivesRescanAndTwoPathsToOneFolderShareItsWatch) {
  TempFolder folder;
  auto link = folder.path() + "-link";
  fs::create_directory_symlink(folder.path(), link);
  struct Seen {
    std::vector<platform::FolderEvent> events;
    bool hold = true;
  };
  auto seen = std::make_shared<Mutex<Seen>>();
  auto released = std::make_shared<std::condition_variable>();
  auto native = platform::create_inotify_watcher([seen, released](platform::FolderEvent event) {
    auto guard = lock(*seen);
    guard->events.push_back(std::move(event));
    // Waiting gives up the mutex, so the test can look at events while the reader thread is stuck
    // in this callback and the kernel's queue fills up.
    guard.wait(*released, [](const Seen& s) { return !s.hold; });  // keeps the reader from reading on
  });
  ASSERT_TRUE(native.has_value()) << native.error();
  ASSERT_TRUE((*native)->watch_folder(folder.path()));
  ASSERT_TRUE((*native)->watch_folder(link));
  (*native)->unwatch_folder(folder.path());  // the link still holds the shared watch

  write(folder / "first", "x");
  for (int i = 0; i < 100 && lock(*seen)->events.empty(); ++i) std::this_thread::sleep_for(10ms);
  {
    auto guard = lock(*seen);
    ASSERT_FALSE(guard->events.empty());
    EXPECT_EQ(guard->events[0].paths.at(0), link + "/first");
  }
  // At two events or more for each new file, such as its creation and its closing, 9000 files give
  // at least 18000, more than the default queue holds.
  for (int i = 0; i < 9000; ++i) write((folder / "f" + std::to_string(i)), "");
  // hold is cleared under the mutex and before the notice; otherwise the reader could check it,
  // miss the notice and go on sleeping. Later events then pass without waiting.
  lock(*seen)->hold = false;
  released->notify_all();

  bool rescan = false;
  for (int i = 0; i < 300 && !rescan; ++i) {
    std::this_thread::sleep_for(10ms);
    for (const auto& event : lock(*seen)->events) rescan = rescan || event.kind == platform::FolderEvent::Kind::Rescan;
  }
  EXPECT_TRUE(rescan);
  // The arrow reaches the unique_ptr inside the expected, so this destroys the watcher before the
  // link it watches is removed.
  native->reset();
  fs::remove(link);
}

TEST(PendingPaths, AFloodOfReportsGivesOneCheckAfterTheQuietTime) {
  ChangedPaths changed;
  struct Check {
    std::string path;
    std::chrono::steady_clock::time_point at;
  };
  // Filled by the loop's thread without a lock, so it may be read only after the join.
  std::vector<Check> checks;
  std::thread loop([&] {
    watch_debounce_loop(changed, [&](const std::string& path) {
      checks.push_back({path, std::chrono::steady_clock::now()});
    });
  });
  changed.send("/d/other.md");
  std::chrono::steady_clock::time_point last;
  for (int i = 0; i < 20; ++i) {
    // Both spellings of one name are one path.
    last = std::chrono::steady_clock::now();  // before the send: the loop may take it at once
    // Even rounds send the decomposed spelling and odd ones the composed. The last round, i = 19,
    // is odd, which is why the composed text is expected below.
    changed.send(i % 2 ? "/d/caf\xC3\xA9.md" : "/d/cafe\xCC\x81.md");
    std::this_thread::sleep_for(10ms);
  }
  // Leaves time for the quiet period to run out before the channel is closed, which ends the loop
  // and lets the join return.
  std::this_thread::sleep_for(200ms);
  changed.close();
  loop.join();
  // Of the 21 reports sent, one was for other.md and twenty were for the name with two spellings.
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].path, "/d/other.md") << "a quiet path is not held up by a busy one";
  EXPECT_EQ(checks[1].path, "/d/caf\xC3\xA9.md") << "the text last received";
  EXPECT_GE(checks[1].at - last, QUIET_TIME);
}

}  // namespace
}  // namespace mirelpad::core
