// The companion's cost against a running editor, each beside a floor measured in the same run:
//   start          - `mrpad --version` beside a bare process of nothing but the C library (bench_bare_client);
//   one request    - the whole process of `mrpad tabs --json` beside the bare C client's whole process that
//                    connects to an echo server, writes one line and reads it back;
//   kept process   - one MCP tools/call round trip on a kept `mrpad mcp` beside one control call on a kept
//                    connection.
// The editor is a small in-process socket server that answers every request with a fixed tab list, so the
// figures are the companion's own work. The runs of each pair take turns and the median counts, so that
// the load of the machine falls on both alike.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_goal.hpp"
#include "core/control_client.hpp"
#include "platform/local_socket.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

const std::string REPLY_RESULT =
    R"({"tabs":[{"tabId":"t1","path":"/tmp/a.md","title":"a.md","dirty":false,"active":true,"deletedOnDisk":false,"mode":"markdown","tooLarge":false,"pane":"whole window","showing":true}],"activeTabId":"t1","panes":[{"position":"whole window","active":true,"showingTabId":"t1","tabIds":["t1"]}],"collapsed":false})";

// Answers each line a client sends with reply(line); one thread per connection.
void serve(mirelpad::platform::LocalListener listener, std::string (*reply)(const std::string&)) {
  while (true) {
    auto stream = listener.accept();
    if (!stream) continue;
    std::thread([connection = std::move(*stream), reply]() mutable {
      std::string buffer;
      char chunk[8192];
      while (true) {
        auto got = connection.read_some(chunk, sizeof chunk);
        if (!got || *got == 0) return;
        buffer.append(chunk, *got);
        std::size_t end;
        while ((end = buffer.find('\n')) != std::string::npos) {
          const std::string line = buffer.substr(0, end + 1);
          buffer.erase(0, end + 1);
          if (!connection.write_all(reply(line))) return;
        }
      }
    }).detach();
  }
}

// The editor's answer: the tab list under the request's id.
std::string tab_list_reply(const std::string& line) {
  const Json request = Json::parse(line, nullptr, false);
  const std::string id = request.is_object() && request.contains("id") ? request["id"].dump() : "null";
  return fmt::format("{{\"id\":{},\"result\":{}}}\n", id, REPLY_RESULT);
}

std::string echo_reply(const std::string& line) { return line; }

int run_process(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  std::vector<std::string> copy = words;
  for (auto& word : copy) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a and b by turns and gives the median milliseconds of each run.
std::pair<double, double> interleaved_ms(int runs, const std::function<bool()>& a, const std::function<bool()>& b) {
  std::vector<double> as, bs;
  const auto timed = [](const std::function<bool()>& body, std::vector<double>& into) {
    const auto start = Clock::now();
    if (!body()) {
      std::fprintf(stderr, "a run failed\n");
      std::exit(1);
    }
    into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  };
  for (int i = 0; i < runs; ++i) {
    timed(a, as);
    timed(b, bs);
  }
  const auto median = [](std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  return {median(as), median(bs)};
}

double per_run_ms(int runs, const std::function<bool()>& body) {
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) {
    if (!body()) {
      std::fprintf(stderr, "a run failed\n");
      std::exit(1);
    }
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
}

}  // namespace

int main() {
  const fs::path here = fs::canonical("/proc/self/exe").parent_path();
  const std::string mrpad = (here.parent_path() / "bin" / "mrpad").string();
  const std::string bare = (here / "bench_bare_client").string();
  const fs::path run_dir = fs::temp_directory_path() / fmt::format("mrpad-bench-{}", getpid());
  fs::create_directories(run_dir);
  fs::permissions(run_dir, fs::perms::owner_all, fs::perm_options::replace);
  setenv("XDG_RUNTIME_DIR", run_dir.c_str(), 1);
  unsetenv("MIRELPAD_INSTANCE");
  auto path = mirelpad::core::control_socket_path(std::nullopt);
  if (!path) {
    std::fprintf(stderr, "no socket folder: %s\n", path.error().c_str());
    return 1;
  }
  auto claimed = mirelpad::platform::claim_local_socket(*path);
  auto* listener = std::get_if<mirelpad::platform::LocalListener>(&claimed);
  if (!listener) {
    std::fprintf(stderr, "cannot listen at %s\n", path->c_str());
    return 1;
  }
  std::thread(serve, std::move(*listener), tab_list_reply).detach();
  const std::string echo_path = (run_dir / "echo").string();
  auto echo_claimed = mirelpad::platform::claim_local_socket(echo_path);
  auto* echo_listener = std::get_if<mirelpad::platform::LocalListener>(&echo_claimed);
  if (!echo_listener) {
    std::fprintf(stderr, "cannot listen at %s\n", echo_path.c_str());
    return 1;
  }
  std::thread(serve, std::move(*echo_listener), echo_reply).detach();

  const int runs = 300;
  const auto run = [](std::vector<std::string> words) { return [words] { return run_process(words) == 0; }; };
  interleaved_ms(20, run({bare, echo_path}), run({mrpad, "tabs", "--json"}));  // warm the caches
  const auto [bare_start, companion_start] = interleaved_ms(runs, run({bare}), run({mrpad, "--version"}));
  fmt::print("start: bare process {:.3f} ms, mrpad --version {:.3f} ms, ratio {:.2f} (medians of {} runs)\n",
             bare_start, companion_start, companion_start / bare_start, runs);
  const auto [bare_trip, companion_trip] = interleaved_ms(runs, run({bare, echo_path}), run({mrpad, "tabs", "--json"}));
  fmt::print(
      "one request: bare C client's line to an echo server {:.3f} ms, mrpad tabs --json {:.3f} ms, ratio {:.2f}\n",
      bare_trip, companion_trip, companion_trip / bare_trip);
  bench::print_goal("mrpad --version / a bare process's start", companion_start / bare_start, 1.5);
  bench::print_goal("mrpad tabs --json / the bare C client's round trip", companion_trip / bare_trip, 2.0);
  std::fflush(stdout);

  // One MCP tools/call on a kept `mrpad mcp` beside one call on a kept control connection.
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  std::vector<std::string> words = {mrpad, "mcp"};
  char* mcp_argv[] = {words[0].data(), words[1].data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, mrpad.c_str(), &actions, nullptr, mcp_argv, environ) != 0) return 1;
  close(to_child[0]);
  close(from_child[1]);
  FILE* in = fdopen(from_child[0], "r");
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_tabs","arguments":{}}})"
      "\n";
  char* line = nullptr;
  size_t capacity = 0;
  const auto tool_call = [&] {
    if (write(to_child[1], call.data(), call.size()) != static_cast<ssize_t>(call.size())) return false;
    return getline(&line, &capacity, in) > 0;
  };
  auto connected = mirelpad::core::connect_control_socket(std::nullopt, std::chrono::milliseconds(1000));
  if (connected.kind != mirelpad::core::ConnectOutcome::Kind::Connected) return 1;
  const auto direct_call = [&] {
    return mirelpad::core::control_request(*connected.client, "listTabs", Json::object(), std::nullopt).kind ==
           mirelpad::core::CallOutcome::Kind::Result;
  };
  per_run_ms(50, tool_call);
  per_run_ms(50, direct_call);
  const int calls = 2000;
  const double direct = per_run_ms(calls, direct_call);
  const double mcp = per_run_ms(calls, tool_call);
  fmt::print(
      "round trip: control call on a kept connection {:.1f} us, MCP tools/call on a kept mrpad mcp {:.1f} us, "
      "ratio {:.2f}\n",
      direct * 1000, mcp * 1000, mcp / direct);
  close(to_child[1]);
  waitpid(pid, nullptr, 0);
  free(line);
  fs::remove_all(run_dir);
  return 0;
}
