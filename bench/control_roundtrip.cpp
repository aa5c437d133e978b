// Round trip of a control "ping" on one kept connection, beside a bare local-socket line echo (lines of the
// ping's sizes) measured in the same run, and control connections (connect, ping, close) per second. Aim:
// ping within 1.5x of the echo.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/control/control_executor.hpp"
#include "bench_goal.hpp"
#include "core/control_client.hpp"
#include "core/control_server.hpp"

namespace {

using namespace mirelpad;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int ROUND_TRIPS = 10000;
// Echo and ping take turns, and the best round of each counts, so that a busy machine or the order of the
// two does not decide the ratio.
constexpr int ROUNDS = 5;
constexpr auto CONNECTION_RUN = 2s;
// Every caller of the editor waits for a reply within a limit, as the companion does.
constexpr auto REPLY_LIMIT = 30s;

// Answers as the editor answers a ping, with the editor's own answer.
class PingHandler final : public core::ControlHandler {
 public:
  core::ApiResult<core::ordered_json> execute(core::ControlMethod, const core::ordered_json&) override {
    return app::ping_result(1, 750);
  }
  bool permitted(std::string_view) override { return true; }
};

platform::LocalListener listen_at(const std::string& path) {
  auto claim = platform::claim_local_socket(path);
  if (!std::holds_alternative<platform::LocalListener>(claim)) {
    std::fprintf(stderr, "cannot listen on %s\n", path.c_str());
    std::exit(1);
  }
  return std::move(std::get<platform::LocalListener>(claim));
}

platform::LocalStream connect_to(const std::string& path) {
  auto outcome = platform::connect_local_socket(path, Clock::now() + 2s);
  if (!std::holds_alternative<platform::LocalStream>(outcome)) std::exit(1);
  return std::move(std::get<platform::LocalStream>(outcome));
}

// Answers every line with `reply`, reading through a buffer of the same size the control server uses.
void echo_server(std::string path, std::string reply) {
  auto listener = std::make_shared<platform::LocalListener>(listen_at(path));
  std::thread([listener, reply = std::move(reply)] {
    auto stream = listener->accept();
    if (!stream) return;
    core::LineReader reader([&](char* b, std::size_t n) { return stream->read_some(b, n); });
    for (;;) {
      auto line = reader.next();
      if (line.kind != core::LineReader::Kind::Line) return;
      if (!stream->write_all(reply)) return;
    }
  }).detach();
}

double echo_round_trip_us(const std::string& path, const std::string& request) {
  auto stream = connect_to(path);
  core::LineReader reader([&](char* b, std::size_t n) { return stream.read_some(b, n); }, SIZE_MAX);
  auto started = Clock::now();
  for (int i = 0; i < ROUND_TRIPS; ++i) {
    (void)stream.write_all(request);
    if (reader.next().kind != core::LineReader::Kind::Line) std::exit(1);
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - started).count() / ROUND_TRIPS;
}

double ping_round_trip_us(const std::string& path) {
  auto connected = core::connect_control_socket_at(path, 2s);
  if (connected.kind != core::ConnectOutcome::Kind::Connected) std::exit(1);
  auto started = Clock::now();
  for (int i = 0; i < ROUND_TRIPS; ++i) {
    if (core::control_request(*connected.client, "ping", core::ordered_json::object(), REPLY_LIMIT).kind !=
        core::CallOutcome::Kind::Result) {
      std::exit(1);
    }
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - started).count() / ROUND_TRIPS;
}

double connections_per_second(const std::string& path) {
  int count = 0;
  auto started = Clock::now();
  while (Clock::now() - started < CONNECTION_RUN) {
    auto connected = core::connect_control_socket_at(path, 2s);
    if (connected.kind != core::ConnectOutcome::Kind::Connected) std::exit(1);
    if (core::control_request(*connected.client, "ping", core::ordered_json::object(), 5s).kind !=
        core::CallOutcome::Kind::Result) {
      std::exit(1);
    }
    ++count;
  }
  return count / std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mirelpad-bench-XXXXXX").string();
  std::string folder = ::mkdtemp(pattern.data());
  std::string control = folder + "/control";
  auto claim = core::claim_control_socket_at(control);
  if (claim.kind != core::ControlClaim::Kind::Owned ||
      !core::start_control_listener(claim.listener, std::make_shared<PingHandler>(), {})) {
    std::fprintf(stderr, "cannot start the control server\n");
    return 1;
  }
  // The echo carries lines as long as the ping's request and reply, both ways.
  std::string request = "{\"id\":1,\"method\":\"ping\",\"params\":{}}\n";
  PingHandler handler;
  std::string reply = core::control_result_line(1, *handler.execute(core::ControlMethod::Ping, {}));
  double echo = 1e9;
  double ping = 1e9;
  for (int round = 0; round < ROUNDS; ++round) {
    // A socket of its own each round: the last round's server may not have let its name go yet.
    std::string echo_path = folder + "/echo" + std::to_string(round);
    echo_server(echo_path, reply);
    echo = std::min(echo, echo_round_trip_us(echo_path, request));
    ping = std::min(ping, ping_round_trip_us(control));
  }
  double rate = connections_per_second(control);
  std::printf("bare line echo round trip: %.2f us\n", echo);
  std::printf("control ping round trip:   %.2f us\n", ping);
  std::printf("ratio ping / echo:         %.2f\n", ping / echo);
  std::printf("control connections:       %.0f per second (connect, ping, close)\n", rate);
  bench::print_goal("control ping round trip / bare line echo", ping / echo, 1.5);
  std::filesystem::remove_all(folder);
  return 0;
}
