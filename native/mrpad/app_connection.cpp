#include "mrpad/app_connection.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/control_client.hpp"
#include "platform/process.hpp"

namespace mirelpad::mrpad {
namespace {

using namespace std::chrono_literals;
using Client = std::shared_ptr<core::ControlClient>;

constexpr auto FIRST_CONNECT_LIMIT = 300ms;
constexpr auto WAITING_CONNECT_LIMIT = 500ms;
constexpr auto PAUSE_AFTER_FAILED_ATTEMPT = 100ms;
constexpr auto STARTED_EDITOR_WAIT = 10s;
constexpr auto REPLY_WAIT = 30s;
constexpr auto PAUSE_BEFORE_REPEAT = 50ms;
// Well inside the time after which the editor drops an idle connection.
constexpr auto KEPT_CONNECTION_LIMIT = core::CONTROL_IDLE_LIMIT / 2;
constexpr std::string_view EDITOR_PROGRAM = "mirelpad";
constexpr std::string_view CLOSED = "Mirelpad closed the connection.";
// How long a lost connection waits to learn whether the editor this run started has ended meanwhile.
constexpr auto END_OF_STARTED_EDITOR_WAIT = 2s;

// The outcome of a request and the connection it used.
struct Answer {
  core::CallOutcome outcome;
  Client client;
};

Client take_connected(core::ConnectOutcome outcome) {
  if (outcome.kind != core::ConnectOutcome::Kind::Connected) return nullptr;
  return Client(std::move(outcome.client));
}

std::string what_ran(std::string_view method, const Json& params) {
  if (method == "editor" && params.is_object() && params.contains("op") && params["op"].is_string()) {
    return "editor " + params["op"].get<std::string>();
  }
  return std::string(method);
}

class EditorConnection final : public ControlCaller {
 public:
  EditorConnection(std::string app_dir, std::optional<std::string> instance)
      : app_dir_(std::move(app_dir)), instance_(std::move(instance)) {}

  std::expected<Json, ControlError> call(std::string_view method, const Json& params) override {
    bool repeat_allowed = true;
    while (true) {
      Client client = std::exchange(kept_, nullptr);
      // The editor drops a connection that stays idle; a request sent on one it dropped could be lost
      // without knowing whether it ran. Such a connection is left for a new one first.
      if (client &&
          (std::chrono::steady_clock::now() - kept_since_ > KEPT_CONNECTION_LIMIT || client->closed_by_server())) {
        client.reset();
      }
      if (!client) {
        auto connected = open_connection();
        if (!connected) return std::unexpected(connected.error());
        client = std::move(*connected);
      }
      auto message = send(std::move(client), method, params);
      if (!message) return std::unexpected(message.error());
      core::CallOutcome& outcome = message->outcome;
      switch (outcome.kind) {
        case core::CallOutcome::Kind::Result: keep(std::move(message->client)); return std::move(outcome.result);
        case core::CallOutcome::Kind::AppError:
          keep(std::move(message->client));
          return std::unexpected(ControlError{std::move(outcome.message), std::move(outcome.code)});
        case core::CallOutcome::Kind::SendFailure:
          if (auto said = started_editor_last_words(); said && (!said->empty() || !repeat_allowed))
            return std::unexpected(ControlError{ended_text(*said), std::nullopt});
          if (std::exchange(repeat_allowed, false)) {
            pause_before_repeat();
            continue;
          }
          return std::unexpected(ControlError{std::string(CLOSED), std::nullopt});
        case core::CallOutcome::Kind::ReceiveFailure: {
          const bool read_only = is_read_only_call(method, params);
          if (auto said = started_editor_last_words(); said && (!said->empty() || !(read_only && repeat_allowed)))
            return std::unexpected(ControlError{ended_text(*said), std::nullopt});
          if (read_only && std::exchange(repeat_allowed, false)) {
            pause_before_repeat();
            continue;
          }
          if (read_only) return std::unexpected(ControlError{std::string(CLOSED), std::nullopt});
          return std::unexpected(ControlError{fmt::format("Mirelpad closed the connection during {}, so it may have "
                                                          "run. Check the result before you try again.",
                                                          what_ran(method, params)),
                                              std::nullopt});
        }
      }
    }
  }

 private:
  // The running editor, or one started now and waited for. A started editor that ends before it answers
  // (no display, another instance that does not answer) is reported at once with what it said last.
  std::expected<Client, ControlError> open_connection() {
    if (Client client = take_connected(core::connect_control_socket(instance_, FIRST_CONNECT_LIMIT))) return client;
    // Where the socket cannot live safely, the editor could not offer it either: a start would only leave a
    // hidden window behind that nothing reaches.
    if (auto path = core::control_socket_path(instance_); !path) {
      return std::unexpected(ControlError{
          fmt::format("Mirelpad was not started, because the folder for its control socket cannot be used: {} "
                      "Set XDG_RUNTIME_DIR to a folder of your own that only you may enter.",
                      path.error()),
          std::nullopt});
    }
    auto started = start_editor();
    if (!started) return std::unexpected(ControlError{started.error(), std::nullopt});
    started_ = std::move(*started);
    platform::StartWatch& watch = *started_;
    const auto deadline = std::chrono::steady_clock::now() + STARTED_EDITOR_WAIT;
    bool running = true;
    while (std::chrono::steady_clock::now() < deadline) {
      // Once more after its standard error closed: an editor that handed over to another one that came up
      // meanwhile ends too, and that one answers.
      if (Client client = take_connected(core::connect_control_socket(instance_, WAITING_CONNECT_LIMIT))) return client;
      if (!running) return std::unexpected(ControlError{ended_text(watch.last_line()), std::nullopt});
      running = watch.follow(PAUSE_AFTER_FAILED_ATTEMPT);
    }
    std::string text = "Mirelpad did not start within 10 s.";
    if (const std::string said = watch.last_line(); !said.empty()) text += " It said last: " + said;
    return std::unexpected(ControlError{std::move(text), std::nullopt});
  }

  // A connection lost while the editor this run started was still starting: its queue took the connection,
  // then it ended. What it said last is the reason, and a repeat would only start another one that ends the
  // same way; one that ended without a word may have died on this very call, and a call that may be repeated
  // gets one more editor. None when no editor was started or it runs on.
  std::optional<std::string> started_editor_last_words() {
    if (!started_ || !started_->ended(END_OF_STARTED_EDITOR_WAIT)) return std::nullopt;
    std::string said = started_->last_words(END_OF_STARTED_EDITOR_WAIT);
    started_.reset();
    return said;
  }

  static std::string ended_text(const std::string& said) {
    if (said.empty()) return "Mirelpad ended before it could answer, and said nothing about why.";
    return fmt::format("Mirelpad ended before it could answer. It said: {}", said);
  }

  // A request is repeated after a pause: an editor on its way out still takes connections for a moment, and
  // would close the repeated one too.
  static void pause_before_repeat() { std::this_thread::sleep_for(PAUSE_BEFORE_REPEAT); }

  // Started with "--background" only: the editor takes the instance name from the environment it inherits.
  std::expected<platform::StartWatch, std::string> start_editor() const {
    const std::string program = (std::filesystem::path(app_dir_) / EDITOR_PROGRAM).string();
    std::error_code error;
    if (!std::filesystem::is_regular_file(program, error)) {
      return std::unexpected(fmt::format(
          "The Mirelpad program was not found in {}. Set MIRELPAD_APP_DIR to the folder that holds mirelpad.",
          app_dir_));
    }
    auto started = platform::start_detached_watched(program, {"--background"});
    if (!started) return std::unexpected(fmt::format("Cannot start {}: {}", program, started.error()));
    return started;
  }

  // The call runs on this thread: its send and the wait for its reply each end after their limit, a late
  // reply is dropped with the connection. (A thread of its own for each call cost a short command like
  // `mrpad tabs` a good part of its run.)
  std::expected<Answer, ControlError> send(Client client, std::string_view method, const Json& params) {
    const auto started = std::chrono::steady_clock::now();
    core::CallOutcome outcome = core::control_request(*client, method, params, REPLY_WAIT);
    const bool failed =
        outcome.kind == core::CallOutcome::Kind::SendFailure || outcome.kind == core::CallOutcome::Kind::ReceiveFailure;
    if (failed && std::chrono::steady_clock::now() - started >= REPLY_WAIT) {
      return std::unexpected(ControlError{
          fmt::format(
              "Mirelpad did not answer within {} s (method {}). It may still run it: check the result before you "
              "try again.",
              std::chrono::duration_cast<std::chrono::seconds>(REPLY_WAIT).count(), method),
          std::nullopt});
    }
    return Answer{std::move(outcome), std::move(client)};
  }

  // An answered call: the editor runs, and its end from now on is no start failure.
  void keep(Client client) {
    started_.reset();
    kept_ = std::move(client);
    kept_since_ = std::chrono::steady_clock::now();
  }

  std::string app_dir_;
  std::optional<std::string> instance_;
  Client kept_;                                  // the connection of the last answered call
  std::optional<platform::StartWatch> started_;  // the editor this run started, while it may still end
  std::chrono::steady_clock::time_point kept_since_;
};

}  // namespace

std::unique_ptr<ControlCaller> connect_to_editor(std::string app_dir, std::optional<std::string> instance) {
  return std::make_unique<EditorConnection>(std::move(app_dir), std::move(instance));
}

}  // namespace mirelpad::mrpad
