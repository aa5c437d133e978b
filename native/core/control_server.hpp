#pragma once
// The running editor's side of the control socket: owning the per-user socket name, the listener thread
// "mirelpad-control", and one "mirelpad-control-client" thread per connection (at most 64) that reads
// request lines and writes one reply line for each.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/control_protocol.hpp"
#include "platform/local_socket.hpp"

namespace mirelpad::core {

inline constexpr std::size_t MAX_CONTROL_CONNECTIONS = 64;

// The socket this process owns as the running instance, listening but not served until the listener
// thread starts; clients that connect before then wait in the socket's queue.
class ControlListener {
 public:
  explicit ControlListener(platform::LocalListener socket) : socket_(std::move(socket)) {}
  const std::string& path() const { return socket_.path(); }
  platform::LocalListener& socket() { return socket_; }

 private:
  platform::LocalListener socket_;
};

struct ControlClaim {
  enum class Kind {
    Owned,   // listener holds the socket: this process is the running instance
    Taken,   // another process owns the name: hand over to it
    Failed,  // error says why; the program runs without a control channel
  };
  Kind kind = Kind::Failed;
  std::shared_ptr<ControlListener> listener;
  std::string error;
};

// Becomes the owner of the control socket of this user (and instance), or learns that another process is.
ControlClaim claim_control_socket(const std::optional<std::string>& instance);
ControlClaim claim_control_socket_at(const std::string& path);

// A refusal by the permission gate: the error and, for a permission that is off, the permission id.
struct GateRefusal {
  ApiError error;
  std::optional<std::string> action;
};
// Decides before a method runs whether the client may run it; trusted means the client runs this program's
// own file. An empty gate lets every request through.
using ControlGate = std::function<std::optional<GateRefusal>(const ControlRequest&, bool trusted, ControlHandler&)>;

// The reply line to one request line (CR and LF trimmed, not empty, valid UTF-8).
std::string answer_control_line(std::string_view line, bool trusted, ControlHandler& handler, const ControlGate& gate);

// Two program paths are the same when their texts are equal byte for byte or after NFC; case matters.
bool is_same_program_path(std::string_view a, std::string_view b);

// How long a connection may keep the server waiting: between requests (or for a reply's bytes to be
// taken), and for the whole of one request line.
struct ControlTimeLimits {
  std::chrono::milliseconds idle = CONTROL_IDLE_LIMIT;
  std::chrono::milliseconds whole_line = CONTROL_LINE_TIME_LIMIT;
};

// Starts the thread "mirelpad-control" that serves the listener until the process ends; the error text
// when the thread cannot be started. Connections that pass a limit are closed.
std::expected<void, std::string> start_control_listener(std::shared_ptr<ControlListener> listener,
                                                        std::shared_ptr<ControlHandler> handler, ControlGate gate,
                                                        ControlTimeLimits limits = {});

}  // namespace mirelpad::core
