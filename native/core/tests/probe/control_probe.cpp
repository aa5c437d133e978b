// A peer on the control socket for the whole-program tests.
//
//   control_probe serve (--instance NAME | --socket PATH) --record FILE [--ping-error | --silent]
//     owns the socket like a running editor, prints "READY" once it listens, and writes one JSON line per
//     request to FILE: {"method", "params", "trusted"}. It answers ping, open and window as an editor would
//     shape the replies; --ping-error refuses ping, --silent never starts its listener (the socket queues
//     connections that nobody answers).
//   control_probe call --socket PATH METHOD PARAMS
//     sends one request and prints the result line, or "ERROR " and the message (exit code 1).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/control_client.hpp"
#include "core/control_server.hpp"
#include "core/sync.hpp"

namespace {

using namespace mirelpad;
using core::ordered_json;

struct Options {
  std::string mode;
  std::optional<std::string> instance;
  std::optional<std::string> socket;
  std::string record;
  bool ping_error = false;
  bool silent = false;
  std::vector<std::string> rest;
};

Options read_options(int argc, char** argv) {
  Options options;
  if (argc > 1) options.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string argument = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (argument == "--instance") options.instance = value();
    else if (argument == "--socket") options.socket = value();
    else if (argument == "--record") options.record = value();
    else if (argument == "--ping-error") options.ping_error = true;
    else if (argument == "--silent") options.silent = true;
    else options.rest.push_back(argument);
  }
  return options;
}

class ProbeHandler final : public core::ControlHandler {
 public:
  explicit ProbeHandler(bool ping_error) : ping_error_(ping_error) {}
  core::ApiResult<ordered_json> execute(core::ControlMethod method, const ordered_json& params) override {
    switch (method) {
      case core::ControlMethod::Ping:
        if (ping_error_) return std::unexpected(core::ApiError::plain("The probe refuses ping."));
        return ordered_json{
            {"version", "1.0.0"}, {"pid", platform::current_pid()}, {"contentWidth", nullptr}, {"shell", "probe"}};
      case core::ControlMethod::Open: return ordered_json{{"tabs", ordered_json::array()}, {"asked", params}};
      case core::ControlMethod::Window: return ordered_json{{"ok", true}};
      default: return std::unexpected(core::ApiError::plain("The probe does not run this method."));
    }
  }
  bool permitted(std::string_view) override { return true; }

 private:
  bool ping_error_;
};

int serve(const Options& options) {
  auto claim =
      options.socket ? core::claim_control_socket_at(*options.socket) : core::claim_control_socket(options.instance);
  if (claim.kind != core::ControlClaim::Kind::Owned) {
    std::printf("NOT OWNED %s\n", claim.kind == core::ControlClaim::Kind::Taken ? "taken" : claim.error.c_str());
    return 1;
  }
  // rank: the only lock of this program
  auto record = std::make_shared<core::Mutex<std::ofstream>>(std::ofstream(options.record, std::ios::app));
  core::ControlGate gate = [record](const core::ControlRequest& request, bool trusted, core::ControlHandler&) {
    ordered_json line = {
        {"method", core::control_method_name(request.method)}, {"params", request.params}, {"trusted", trusted}};
    auto file = core::lock(*record);
    *file << line.dump() << std::endl;
    return std::optional<core::GateRefusal>();
  };
  if (!options.silent) {
    auto started =
        core::start_control_listener(claim.listener, std::make_shared<ProbeHandler>(options.ping_error), gate);
    if (!started) return 1;
  }
  std::printf("READY %s\n", claim.listener->path().c_str());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int call(const Options& options) {
  if (!options.socket || options.rest.size() != 2) return 2;
  auto connected = core::connect_control_socket_at(*options.socket, std::chrono::seconds(3));
  if (connected.kind != core::ConnectOutcome::Kind::Connected) {
    std::printf("ERROR %s\n",
                connected.kind == core::ConnectOutcome::Kind::NoServer ? "no server" : connected.error.c_str());
    return 1;
  }
  auto params = ordered_json::parse(options.rest[1], nullptr, false);
  auto outcome = core::control_request(*connected.client, options.rest[0], params, std::chrono::seconds(5));
  if (outcome.kind != core::CallOutcome::Kind::Result) {
    std::printf("ERROR %s\n", outcome.message.c_str());
    return 1;
  }
  std::printf("%s\n", outcome.result.dump().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = read_options(argc, argv);
  if (options.mode == "serve") return serve(options);
  if (options.mode == "call") return call(options);
  std::fprintf(stderr, "usage: control_probe serve|call ...\n");
  return 2;
}
