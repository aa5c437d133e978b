// Time from another program's rename of a new version over an open file to the "external" message the
// page gets, median of many, beside the 75 ms quiet time that the re-read waits for on purpose.
// Baseline in the same run: the quiet time itself; the ratio shows what notification, re-read and the
// message add to it.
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

#include "app/shell/shell.hpp"
#include "app/shell/shell_tabs.hpp"
#include "app/shell/shell_watch.hpp"
#include "bench_goal.hpp"
#include "core/channel.hpp"
#include "core/settings.hpp"

using namespace mirelpad;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The page's end: notes when each "external" arrives.
struct TimingPage final : app::PageChannel {
  core::Channel<Clock::time_point> externals;
  bool send(std::string_view message) override {
    if (message.find(R"("type":"external")") != std::string_view::npos) externals.send(Clock::now());
    return true;
  }
};

int main() {
  std::random_device random;
  fs::path folder = fs::temp_directory_path() / ("mirelpad-bench-watch-" + std::to_string(random()));
  fs::create_directories(folder);
  std::string file = (folder / "notes.md").string();
  std::ofstream(file) << "first\n";

  app::ShellConfig config;
  config.version = "1.0.1";
  config.documents_folder = folder.string();
  config.settings_path = (folder / "settings.json").string();
  config.unsaved_folder = (folder / "unsaved").string();
  config.file_url_base = "mirelpadfile://localhost/";
  app::ShellState state;
  state.settings = core::default_settings();
  auto shell =
      std::make_shared<app::Shell>(config, std::move(state), std::make_shared<app::PageLink>(), nullptr, "1.0.1");
  auto page = std::make_shared<TimingPage>();
  shell->page_link->connect(page);
  shell->page_link->ready();
  auto watch = app::start_document_watch(shell);
  if (!watch) {
    std::printf("cannot start watching: %s\n", watch.error().c_str());
    return 1;
  }
  shell->watch = *watch;
  if (!app::open_path(*shell, file, true, std::nullopt, std::nullopt)) {
    std::puts("cannot open the file");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // native watching confirmed

  constexpr int ROUNDS = 40;
  std::vector<double> latencies;
  for (int round = 0; round < ROUNDS; ++round) {
    std::string temporary = (folder / "notes.md.tmp").string();
    std::ofstream(temporary) << "version " << round << "\n";
    auto start = Clock::now();
    fs::rename(temporary, file);
    auto arrived = page->externals.receive_for(std::chrono::seconds(3));
    if (!arrived) {
      std::printf("round %d: no \"external\" within 3 s\n", round);
      return 1;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(*arrived - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  std::sort(latencies.begin(), latencies.end());
  double median = latencies[latencies.size() / 2];
  double quiet = static_cast<double>(core::QUIET_TIME.count());
  std::printf("rename-over to \"external\", %d rounds: median %.1f ms (min %.1f, max %.1f)\n", ROUNDS, median,
              latencies.front(), latencies.back());
  std::printf("quiet time (baseline): %.1f ms\n", quiet);
  std::printf("ratio median / quiet time: %.2f\n", median / quiet);
  // The quiet time is waited for on purpose; noticing the change, reading it and sending it may add as much again.
  bench::print_goal("rename-over to \"external\" / quiet time", median / quiet, 2.0);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
