/*
 * Serves the control socket of the running editor. Claiming the socket yields a listener, which
 * start_control_listener puts into a shared ServerState together with the handler, the gate and
 * the limits, before one thread begins to accept clients. Each accepted stream passes the user
 * check and the slot count in admit, then moves into a Connection on its own thread, where a
 * LineReader feeds request lines to answer_control_line and each reply is written before the next
 * line is read. Connections share the slot count and the line budget, and hold the state by shared
 * pointer so that both outlive them.
 */
#include "core/control_server.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "core/control_client.hpp"
#include "core/paths.hpp"
#include "core/sync.hpp"
#include "core/unicode_text.hpp"

namespace mirelpad::core {
namespace {

// Without a pause, an accept that keeps failing at once would make the listener loop spin.
constexpr auto ACCEPT_RETRY_PAUSE = std::chrono::milliseconds(200);

// What the listener and every connection share.
struct ServerState {
  std::shared_ptr<ControlListener> listener;
  std::shared_ptr<ControlHandler> handler;
  ControlGate gate;
  // None when the path could not be read at start; then no client counts as running this program.
  std::optional<std::string> own_program;
  ControlTimeLimits limits;
  // Raised by take_slot and lowered by the Connection destructor, so each slot taken must end up
  // in exactly one Connection.
  std::atomic<std::size_t> connections{0};
  LineBudget budget{CONTROL_LINES_BUDGET};
};

// One accepted client, moved to its own thread; gives its slot back when the thread is done with it (or
// when the thread never started).
struct Connection {
  Connection(std::shared_ptr<ServerState> state, platform::LocalStream stream, bool trusted)
      : state(std::move(state)), stream(std::move(stream)), trusted(trusted) {}
  // A copy would give the same slot back twice.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // The body runs before the members are destroyed, so the state is still held here.
  ~Connection() { state->connections.fetch_sub(1); }

  std::shared_ptr<ServerState> state;
  platform::LocalStream stream;
  bool trusted;
};

// A pid of 0 or a path that cannot be read on either side gives false, so the client is still
// served, but as an ordinary one.
bool client_runs_this_program(const ServerState& state, std::int32_t pid) {
  if (pid == 0 || !state.own_program) return false;
  auto program = platform::process_program_path(pid);
  return program && is_same_program_path(*program, *state.own_program);
}

// Raises the count unless 64 connections are open already.
bool take_slot(std::atomic<std::size_t>& connections) {
  std::size_t open = connections.load();
  while (open < MAX_CONTROL_CONNECTIONS) {
    // A failed exchange loads the current count into open, so the loop tests the limit again: if
    // another thread went from 63 to 64 first, this one stops. Adding first and checking later
    // would let the count pass the limit for a moment.
    if (connections.compare_exchange_weak(open, open + 1)) return true;
  }
  return false;
}

// The deadline of one wait for bytes: the idle limit between requests, and inside a line what is left of
// the time the whole line may take.
class ReadDeadlines {
 public:
  explicit ReadDeadlines(ControlTimeLimits limits) : limits_(limits) {}
  platform::Deadline next(bool in_line) {
    const auto now = std::chrono::steady_clock::now();
    if (!in_line) {
      line_deadline_.reset();
      return now + limits_.idle;
    }
    // The first wait inside a line fixes the deadline and later waits reuse it. With 30 s for a
    // line, a first such wait at 10 s gives 40 s, and a byte that comes at 35 s leaves only 5 s
    // more.
    if (!line_deadline_) line_deadline_ = now + limits_.whole_line;
    return *line_deadline_;
  }

 private:
  ControlTimeLimits limits_;
  std::optional<platform::Deadline> line_deadline_;
};

void serve_connection(Connection& connection) {
  auto& stream = connection.stream;
  const auto limits = connection.state->limits;
  ReadDeadlines deadlines(limits);
  // The reader's source refers to the stream and the deadlines, so both are declared before it and
  // outlive it.
  LineReader reader(
      [&stream, &deadlines](char* buffer, std::size_t size, bool in_line) {
        return stream.read_some(buffer, size, deadlines.next(in_line));
      },
      CONTROL_LINE_LIMIT, &connection.state->budget);
  for (;;) {
    auto line = reader.next();
    std::string reply;
    switch (line.kind) {
      case LineReader::Kind::End:
      case LineReader::Kind::Failed: return;
      case LineReader::Kind::TooLong: reply = too_long_reply_line(); break;
      case LineReader::Kind::Busy: reply = busy_reply_line(); break;
      case LineReader::Kind::Line: {
        // parse_control_request expects valid UTF-8, so such a line ends the connection without a
        // reply.
        if (!is_valid_utf8(line.text)) return;
        std::string_view text = trim_line_end(line.text);
        // A blank line gets no reply; continue goes on with the outer loop, while a break would
        // leave only the switch and write an empty reply.
        if (text.empty()) continue;
        reply = answer_control_line(text, connection.trusted, *connection.state->handler, connection.state->gate);
        break;
      }
    }
    if (!stream.write_all(reply, limits.idle)) return;
  }
}

// A client of another user, or one whose user cannot be told, is closed without a word.
void admit(const std::shared_ptr<ServerState>& state, platform::LocalStream stream) {
  // The user is checked before a slot is taken, so clients of other users never use up the 64.
  auto peer = stream.peer();
  if (!peer || peer->uid != platform::current_uid()) return;
  bool trusted = client_runs_this_program(*state, peer->pid);
  if (!take_slot(state->connections)) {
    // This runs on the listener thread, where waiting for a slow client would hold up every other
    // accept.
    stream.write_without_waiting(too_many_connections_line());
    return;
  }
  // The Connection now answers for the slot. The thread's function shares it, so the slot comes
  // back when the last holder lets go, also when no thread starts.
  auto connection = std::make_shared<Connection>(state, std::move(stream), trusted);
  spawn_named_thread("mirelpad-control-client", [connection] { serve_connection(*connection); });
}

[[noreturn]] void run_listener(const std::shared_ptr<ServerState>& state) {
  for (;;) {
    auto stream = state->listener->socket().accept();
    if (!stream) {
      // Out of descriptors or memory: nobody can connect until it passes, so wait and try again.
      std::this_thread::sleep_for(ACCEPT_RETRY_PAUSE);
      continue;
    }
    admit(state, std::move(*stream));
  }
}

// Turns the three outcomes of the platform claim into a ControlClaim; the socket is moved out of
// the variant, so only an Owned claim carries a listener.
ControlClaim claimed(platform::ClaimOutcome outcome) {
  if (auto* socket = std::get_if<platform::LocalListener>(&outcome)) {
    return ControlClaim{ControlClaim::Kind::Owned, std::make_shared<ControlListener>(std::move(*socket)), {}};
  }
  if (std::holds_alternative<platform::SocketTaken>(outcome))
    return ControlClaim{ControlClaim::Kind::Taken, nullptr, {}};
  return ControlClaim{ControlClaim::Kind::Failed, nullptr, std::get<platform::SocketFailure>(outcome).message};
}

}  // namespace

ControlClaim claim_control_socket(const std::optional<std::string>& instance) {
  auto path = control_socket_path(instance);
  if (!path) return ControlClaim{ControlClaim::Kind::Failed, nullptr, path.error()};
  return claim_control_socket_at(*path);
}

ControlClaim claim_control_socket_at(const std::string& path) { return claimed(platform::claim_local_socket(path)); }

// Every way out yields one reply line. A line that does not parse is answered with the id found by
// the parser, and the gate is asked before the handler, so a refused method never runs.
std::string answer_control_line(std::string_view line, bool trusted, ControlHandler& handler, const ControlGate& gate) {
  auto request = parse_control_request(line);
  if (!request) return control_error_line(request.error().id, request.error().error);
  if (gate) {
    if (auto refusal = gate(*request, trusted, handler)) {
      return control_error_line(request->id, refusal->error, refusal->action);
    }
  }
  auto result = trusted ? handler.execute_for_second_start(request->method, request->params)
                        : handler.execute(request->method, request->params);
  if (!result) return control_error_line(request->id, result.error());
  return control_result_line(request->id, *result);
}

bool is_same_program_path(std::string_view a, std::string_view b) {
  // Text that is not UTF-8 could meet another path as the same replacement characters: bytes decide.
  if (!is_valid_utf8(a) || !is_valid_utf8(b)) return a == b;
  return same_path(a, b);
}

std::expected<void, std::string> start_control_listener(std::shared_ptr<ControlListener> listener,
                                                        std::shared_ptr<ControlHandler> handler, ControlGate gate,
                                                        ControlTimeLimits limits) {
  auto state = std::make_shared<ServerState>();
  state->limits = limits;
  state->listener = std::move(listener);
  state->handler = std::move(handler);
  state->gate = std::move(gate);
  // Read once here and compared with each client's program later.
  state->own_program = platform::process_program_path(platform::current_pid());
  // The state is complete before the thread starts, since the listener reads it without a lock.
  // The thread's function keeps a reference, so the state outlives this call.
  std::string error = spawn_required_thread("mirelpad-control", [state] { run_listener(state); });
  if (!error.empty()) return std::unexpected(error);
  return {};
}

}  // namespace mirelpad::core
