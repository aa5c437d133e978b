/*
 * Lets one process at a time own a Unix socket path, connects clients to it and carries bytes
 * between the two sides. claim_local_socket takes a file lock beside the path first, and only then
 * replaces and binds the socket; the LocalListener it returns holds both descriptors, so the claim
 * lasts as long as they stay open. connect_local_socket keeps trying until its deadline while
 * nobody listens. Both sides then talk through a LocalStream, which owns one descriptor, with -1
 * meaning none.
 */
#include "platform/local_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace mirelpad::platform {
namespace {

// The longest sleep between two attempts in connect_local_socket. With 120 ms left and attempts
// that fail at once, the sleeps are 50, 50 and about 20 ms.
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(50);

std::string system_text(int error) { return std::strerror(error); }

// Resetting to -1 makes a second call harmless; by then the same number may belong to another open
// file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::expected<sockaddr_un, std::string> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the ending zero, which the zeroed address supplies: a 108-byte
  // sun_path takes at most 107 bytes. An empty path is refused too, since it names no file to bind
  // or to connect to.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    return std::unexpected(fmt::format("The socket path {} is too long for a local socket.", path));
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// A folder is private when it is a real folder (not a link) of this user that no one else may enter.
std::optional<std::string> private_folder_problem(const std::string& folder) {
  struct stat info {};
  // lstat looks at the link itself; stat would follow it and the next check could never see one.
  if (::lstat(folder.c_str(), &info) != 0)
    return fmt::format("Cannot read the folder {}: {}", folder, system_text(errno));
  if (S_ISLNK(info.st_mode)) return fmt::format("The folder {} is a symbolic link.", folder);
  if (!S_ISDIR(info.st_mode)) return fmt::format("{} is not a folder.", folder);
  if (info.st_uid != ::getuid()) return fmt::format("The folder {} belongs to another user.", folder);
  // The mask covers the group's and everyone else's bits: 0700 leaves 0 and passes, 0750 leaves
  // 050 and is refused.
  if ((info.st_mode & 077) != 0) return fmt::format("The folder {} is open to other users.", folder);
  return std::nullopt;
}

// What is at a socket path before we bind it: nothing, or a socket of ours that an owner left behind.
std::optional<std::string> unsafe_socket_path(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? std::nullopt : std::optional(fmt::format("Cannot read {}: {}", path, system_text(errno)));
  }
  if (S_ISLNK(info.st_mode)) return fmt::format("{} is a symbolic link.", path);
  if (info.st_uid != ::getuid()) return fmt::format("{} belongs to another user.", path);
  // listen_at unlinks whatever this check lets through, so an ordinary file at the path must stop
  // here.
  if (!S_ISSOCK(info.st_mode)) return fmt::format("{} is not a socket.", path);
  return std::nullopt;
}

std::expected<int, std::string> open_lock_file(const std::string& path) {
  // A lock file left from an earlier run is opened again as it is: its existence means nothing,
  // only the flock taken on it counts. O_NOFOLLOW makes the open fail when the last part of the
  // path is a link.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("Cannot open the lock file {}: {}", path, system_text(errno)));
  struct stat info {};
  // Checks the opened descriptor and not the path, so the file examined is the very one that gets
  // locked.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
    ::close(fd);
    return std::unexpected(fmt::format("The lock file {} is not a file of this user.", path));
  }
  return fd;
}

// The caller must hold the lock for this path. The address and the path are checked before the
// unlink, so a refusal leaves what is there untouched.
std::expected<int, std::string> listen_at(const std::string& path) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  if (auto problem = unsafe_socket_path(path)) return std::unexpected(*problem);
  // We hold the lock, so a socket still at the path was left by an owner that is gone.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(fmt::format("Cannot replace the old socket {}: {}", path, system_text(errno)));
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(system_text(errno));
  // The folder admits no one else, so the moment between bind and chmod exposes nothing.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // The text is taken before close, which may change errno.
    std::string error = system_text(errno);
    ::close(fd);
    return std::unexpected(fmt::format("Cannot listen on {}: {}", path, error));
  }
  return fd;
}

// These errors can pass while an owner is starting or busy: no socket at the path yet, a socket
// nobody listens on, or a full queue of waiting connections.
bool worth_retrying(int error) { return error == ENOENT || error == ECONNREFUSED || error == EAGAIN; }

// One connection attempt: the socket, a retryable error number, or a failure.
std::variant<LocalStream, int, SocketFailure> try_connect(const sockaddr_un& address) {
  // Non-blocking, so that a full queue gives EAGAIN at once; a blocking connect could wait past
  // the caller's deadline.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return SocketFailure{system_text(errno)};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_un)) != 0) {
    int error = errno;
    ::close(fd);
    if (worth_retrying(error)) return error;
    return SocketFailure{system_text(error)};
  }
  // Reads and writes wait; deadlines are kept by polling before each read.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return LocalStream(fd);
}

}  // namespace

LocalStream& LocalStream::operator=(LocalStream&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void LocalStream::close() { close_fd(fd_); }

// Returns 0 at the end of the stream. The time left is worked out anew on each pass, so
// interrupted waits do not extend the deadline; without a deadline the read waits as long as it
// takes.
std::expected<std::size_t, std::string> LocalStream::read_some(char* buffer, std::size_t size,
                                                               std::optional<Deadline> deadline) {
  for (;;) {
    if (deadline) {
      // Rounded up, so 0.4 ms left polls for 1 ms instead of 0. Once the deadline has passed, poll
      // is skipped and the call times out even if bytes are waiting.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      pollfd wanted{fd_, POLLIN, 0};
      int ready = left.count() > 0 ? ::poll(&wanted, 1, static_cast<int>(left.count())) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return std::unexpected(system_text(errno));
      if (ready == 0) return std::unexpected(std::string("The app did not answer in time."));
    }
    ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(system_text(errno));
  }
}

// The limit bounds each single wait for room, not the whole call: with 2 s, a peer that makes some
// room every second can keep it going far longer. After a failure, part of the bytes may already
// be sent.
std::expected<void, std::string> LocalStream::write_all(std::string_view bytes,
                                                        std::optional<std::chrono::milliseconds> stall_limit) {
  while (!bytes.empty()) {
    // With a limit the send never blocks; the wait for room happens in poll, where it can end.
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | (stall_limit ? MSG_DONTWAIT : 0));
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && stall_limit && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd wanted{fd_, POLLOUT, 0};
      int ready = ::poll(&wanted, 1, static_cast<int>(stall_limit->count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return std::unexpected(system_text(errno));
      if (ready == 0) return std::unexpected(std::string("The peer stopped reading."));
      continue;
    }
    if (sent < 0) return std::unexpected(system_text(errno));
    // A send may take only part: if 4 of 10 bytes went out, the next pass sends the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Whatever does not fit at once is dropped, and the caller is not told.
void LocalStream::write_without_waiting(std::string_view bytes) {
  [[maybe_unused]] ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Peeks, so a waiting byte stays for the next read_some. Waiting data counts as open even if the
// peer has already closed; the end shows once that data has been read.
bool LocalStream::closed_by_peer() const {
  char byte;
  for (;;) {
    ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

// The kernel recorded these ids when the connection was set up, so the process may have ended
// since.
std::expected<PeerProcess, std::string> LocalStream::peer() const {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
    return std::unexpected(system_text(errno));
  return PeerProcess{credentials.uid, credentials.pid};
}

// The source is left with -1 in both descriptors, so its destructor neither unlinks the path nor
// releases the lock.
LocalListener::LocalListener(LocalListener&& other) noexcept
    : socket_fd_(std::exchange(other.socket_fd_, -1)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      path_(std::move(other.path_)) {}

LocalListener& LocalListener::operator=(LocalListener&& other) noexcept {
  if (this != &other) {
    close_fd(socket_fd_);
    close_fd(lock_fd_);
    socket_fd_ = std::exchange(other.socket_fd_, -1);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

LocalListener::~LocalListener() {
  // An owner that gives the name up (a start that failed) takes its socket away while it still holds the
  // lock, so no later caller finds it and waits on a socket nobody serves.
  if (socket_fd_ >= 0 && lock_fd_ >= 0) ::unlink(path_.c_str());
  close_fd(socket_fd_);
  close_fd(lock_fd_);
}

std::expected<LocalStream, std::string> LocalListener::accept() {
  for (;;) {
    int fd = ::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return LocalStream(fd);
    // ECONNABORTED means a client gave up while still queued; that says nothing about the
    // listener, so it waits for the next one.
    if (errno != EINTR && errno != ECONNABORTED) return std::unexpected(system_text(errno));
  }
}

ClaimOutcome claim_local_socket(const std::string& path) {
  auto lock_fd = open_lock_file(path + ".lock");
  if (!lock_fd) return SocketFailure{lock_fd.error()};
  // flock belongs to the opened file, and each claim opens its own, so a second claim gets
  // SocketTaken even within the same process. The kernel drops the lock when its holder ends,
  // however it ends.
  if (::flock(*lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(*lock_fd);
    if (error == EWOULDBLOCK) return SocketTaken{};
    return SocketFailure{fmt::format("Cannot lock {}.lock: {}", path, system_text(error))};
  }
  auto socket_fd = listen_at(path);
  if (!socket_fd) {
    ::close(*lock_fd);
    return SocketFailure{socket_fd.error()};
  }
  return LocalListener(*socket_fd, *lock_fd, path);
}

// Makes at least one attempt, even with a deadline already past. NoListener means that only
// retryable errors came up until then; other errors end the call at once as SocketFailure.
ConnectOutcome connect_local_socket(const std::string& path, Deadline deadline) {
  auto address = socket_address(path);
  if (!address) return SocketFailure{address.error()};
  for (;;) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      return SocketFailure{fmt::format("{} is a symbolic link.", path)};
    }
    auto attempt = try_connect(*address);
    if (auto* stream = std::get_if<LocalStream>(&attempt)) return std::move(*stream);
    if (auto* failure = std::get_if<SocketFailure>(&attempt)) return std::move(*failure);
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return NoListener{};
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, RETRY_PAUSE));
  }
}

// An XDG_RUNTIME_DIR that is unset, relative or not private is passed over silently; for the
// folder under /tmp a problem is reported, as there is no further choice.
std::expected<std::string, std::string> user_socket_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && !private_folder_problem(runtime)) return std::string(runtime);
  std::string folder = fmt::format("/tmp/mirelpad-{}", ::getuid());
  // An existing folder is accepted here because the check below decides: anyone can create names
  // in /tmp, so it may belong to another user.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("Cannot create the folder {}: {}", folder, system_text(errno)));
  }
  if (auto problem = private_folder_problem(folder)) return std::unexpected(*problem);
  return folder;
}

std::uint32_t current_uid() { return ::getuid(); }

std::int32_t current_pid() { return ::getpid(); }

// Falls back to USER when the password database has no entry or its data exceeds the buffer, and
// gives an empty name when neither helps.
std::string current_user_name() {
  std::string name;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    name = found->pw_name;
  } else if (const char* user = std::getenv("USER")) {
    name = user;
  }
  // Leaves no path separator in the name: "a/b" becomes "ab".
  std::erase(name, '/');
  return name;
}

std::optional<std::string> process_program_path(std::int32_t pid) {
  std::string link = fmt::format("/proc/{}/exe", pid);
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    // readlink cuts a long path without saying so and adds no ending zero. A completely filled
    // buffer may therefore hold a cut path, so it is doubled, 4096 to 8192, and read again.
    if (static_cast<std::size_t>(length) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace mirelpad::platform
