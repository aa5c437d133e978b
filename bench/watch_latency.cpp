// Time from another program's rename of a new version over a watched file to the one re-read the watch
// thread starts, median of many, beside the 75 ms quiet time that the re-read waits for on purpose.
// Baseline in the same run: the quiet time itself; the ratio shows what notification and hand-off add.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/channel.hpp"
#include "core/watcher.hpp"

using namespace mirelpad::core;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

int main() {
  std::random_device random;
  fs::path folder = fs::temp_directory_path() / ("mirelpad-bench-watch-" + std::to_string(random()));
  fs::create_directories(folder);
  std::string file = (folder / "notes.md").string();
  std::ofstream(file) << "first\n";

  auto changed = std::make_shared<ChangedPaths>();
  Channel<Clock::time_point> checks;
  std::thread loop([&] { watch_debounce_loop(*changed, [&](const std::string&) { checks.send(Clock::now()); }); });
  {
    auto watcher = start_file_watcher(changed);
    watch_path(watcher, file);
    // Native watching is confirmed with one report of the file; wait for its check.
    if (!checks.receive_for(std::chrono::seconds(5))) {
      std::puts("no report of the file: native watching did not start");
      return 1;
    }

    constexpr int ROUNDS = 40;
    std::vector<double> latencies;
    for (int round = 0; round < ROUNDS; ++round) {
      std::string temporary = (folder / "notes.md.tmp").string();
      std::ofstream(temporary) << "version " << round << "\n";
      auto start = Clock::now();
      fs::rename(temporary, file);
      auto checked = checks.receive_for(std::chrono::seconds(3));
      if (!checked) {
        std::printf("round %d: no re-read within 3 s\n", round);
        return 1;
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(*checked - start).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      while (checks.receive_for(std::chrono::milliseconds(0))) {
      }
    }
    std::sort(latencies.begin(), latencies.end());
    double median = latencies[latencies.size() / 2];
    double quiet = static_cast<double>(QUIET_TIME.count());
    std::printf("rename-over to re-read, %d rounds: median %.1f ms (min %.1f, max %.1f)\n", ROUNDS, median,
                latencies.front(), latencies.back());
    std::printf("quiet time (baseline): %.1f ms\n", quiet);
    std::printf("ratio median / quiet time: %.2f\n", median / quiet);
  }
  changed->close();
  loop.join();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
