#pragma once
// Per-user local stream sockets: the folder they live in, the one owner of a socket name (decided by a lock
// file beside it), connections with deadlines, and what the kernel says about the process at the other end.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace mirelpad::platform {

using Deadline = std::chrono::steady_clock::time_point;

// The process at the other end of a connection, as the kernel recorded it when the connection was made.
struct PeerProcess {
  std::uint32_t uid = 0;
  std::int32_t pid = 0;
};

// One end of a connected local stream socket; closed when dropped.
class LocalStream {
 public:
  LocalStream() = default;
  explicit LocalStream(int fd) : fd_(fd) {}
  LocalStream(LocalStream&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LocalStream& operator=(LocalStream&& other) noexcept;
  LocalStream(const LocalStream&) = delete;
  LocalStream& operator=(const LocalStream&) = delete;
  ~LocalStream() { close(); }

  bool is_open() const { return fd_ >= 0; }
  void close();

  // Reads what has arrived, up to size bytes; 0 means the end of the stream. Interrupted reads are retried.
  // With a deadline, a wait that reaches it fails with "The app did not answer in time.".
  std::expected<std::size_t, std::string> read_some(char* buffer, std::size_t size,
                                                    std::optional<Deadline> deadline = std::nullopt);
  // Writes every byte or fails with the system's text; never raises SIGPIPE. With a stall limit, a peer
  // that takes none of the bytes for that long fails the write with "The peer stopped reading.".
  std::expected<void, std::string> write_all(std::string_view bytes,
                                             std::optional<std::chrono::milliseconds> stall_limit = std::nullopt);
  // Writes what fits without waiting; for a last word to a peer that may never read.
  void write_without_waiting(std::string_view bytes);

  std::expected<PeerProcess, std::string> peer() const;

  // Whether the other end has closed the connection (and sent nothing that waits unread); never waits.
  bool closed_by_peer() const;

 private:
  int fd_ = -1;
};

// A listening socket together with the lock that makes this process the owner of its name. Both are released
// when the process ends; the socket file then stays behind and the next owner replaces it. A listener that is
// dropped while the process runs on (a start that failed) removes its socket file first.
class LocalListener {
 public:
  LocalListener() = default;
  LocalListener(int socket_fd, int lock_fd, std::string path)
      : socket_fd_(socket_fd), lock_fd_(lock_fd), path_(std::move(path)) {}
  LocalListener(LocalListener&& other) noexcept;
  LocalListener& operator=(LocalListener&& other) noexcept;
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;
  ~LocalListener();

  const std::string& path() const { return path_; }
  // Blocks until a client connects.
  std::expected<LocalStream, std::string> accept();

 private:
  int socket_fd_ = -1;
  int lock_fd_ = -1;
  std::string path_;
};

// Another live process holds the lock of the name.
struct SocketTaken {};
// Claiming failed for a reason that a hand-over cannot mend (unsafe path, system error): the text says why.
struct SocketFailure {
  std::string message;
};
using ClaimOutcome = std::variant<LocalListener, SocketTaken, SocketFailure>;

// Becomes the one owner of the socket at path: takes an exclusive lock on path + ".lock" without waiting,
// replaces a socket left by an owner that is gone, and listens with mode 0600. A symbolic link, a file of
// another user or anything that is not a socket at the path is refused, never followed or removed.
ClaimOutcome claim_local_socket(const std::string& path);

// No socket accepted a connection before the deadline.
struct NoListener {};
using ConnectOutcome = std::variant<LocalStream, NoListener, SocketFailure>;

// Connects to the socket at path, trying again every 50 ms while there is no socket, nobody listens or the
// listener's queue is full, until the deadline. A symbolic link at the path is refused.
ConnectOutcome connect_local_socket(const std::string& path, Deadline deadline);

// The folder for this user's sockets: $XDG_RUNTIME_DIR when it is a folder of this user that nobody else may
// enter, else /tmp/mirelpad-<uid>, created with mode 0700; that folder must be a real folder (no symbolic
// link) of this user with no access for others, or it is refused.
std::expected<std::string, std::string> user_socket_folder();

std::uint32_t current_uid();
// The login name of this process's user; else $USER; else empty. Slashes are dropped so it stays one name.
std::string current_user_name();
std::int32_t current_pid();

// The program file a process runs, from /proc/<pid>/exe; none when it cannot be read.
std::optional<std::string> process_program_path(std::int32_t pid);

}  // namespace mirelpad::platform
