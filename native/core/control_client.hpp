#pragma once
// The client side of the control socket: its per-user name, connecting with a deadline and the owner check,
// and one request line answered by one reply line. A second start of the editor and the companion share it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/control_protocol.hpp"
#include "platform/local_socket.hpp"

namespace mirelpad::core {

inline constexpr std::string_view OTHER_USER_MESSAGE = "the control pipe belongs to another user";
inline constexpr std::string_view CLOSED_CONNECTION_MESSAGE = "The app closed the connection.";

// "Mirelpad.Control.<user>", with "." and the instance name when there is one.
std::string control_socket_name(const std::optional<std::string>& instance);
// The socket's full path in the user's socket folder; fails when that folder is missing or unsafe.
std::expected<std::string, std::string> control_socket_path(const std::optional<std::string>& instance);

struct CallOutcome {
  enum class Kind {
    Result,          // result holds the reply's "result", null when it had none
    AppError,        // the editor answered with an error: message and, when it sent one, code
    SendFailure,     // the request line could not be written: message
    ReceiveFailure,  // no reply line could be read or parsed: message
  };
  Kind kind = Kind::ReceiveFailure;
  ordered_json result;
  std::string message;
  std::optional<std::string> code;
};

// An open connection to the running editor. One thread at a time; requests one after another.
class ControlClient {
 public:
  explicit ControlClient(platform::LocalStream stream);
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  // The editor closed this connection (it drops connections that stay idle too long).
  bool closed_by_server() const { return stream_.closed_by_peer(); }

 private:
  friend CallOutcome control_request(ControlClient& client, std::string_view method, const ordered_json& params,
                                     std::optional<std::chrono::milliseconds> reply_limit);
  platform::LocalStream stream_;
  std::optional<platform::Deadline> read_deadline_;
  LineReader reader_;
  std::uint64_t counter_ = 0;
};

struct ConnectOutcome {
  enum class Kind { Connected, NoServer, Failed };
  Kind kind = Kind::Failed;
  std::unique_ptr<ControlClient> client;  // when connected
  std::string error;                      // when failed
};

// Connects within the time limit (retrying while no socket listens) and checks that the process serving
// the socket runs as this user.
ConnectOutcome connect_control_socket(const std::optional<std::string>& instance, std::chrono::milliseconds limit);
ConnectOutcome connect_control_socket_at(const std::string& path, std::chrono::milliseconds limit);

// Sends {"id", "method", "params"} and reads the reply line, waiting at most reply_limit for it (none waits
// as long as the connection lives); the same limit ends a send that the peer stops taking.
CallOutcome control_request(ControlClient& client, std::string_view method, const ordered_json& params,
                            std::optional<std::chrono::milliseconds> reply_limit);

}  // namespace mirelpad::core
