/*
 * Wraps Linux file calls, with SysResult carrying either the value or the errno of the failure.
 * Opened files live in File, which closes its descriptor when dropped; Folder holds an open folder
 * and resolves names from that descriptor, so its operations stay with the same folder even when
 * its path is renamed. Helpers that take a starting descriptor serve both the Folder methods and
 * the path functions, which pass AT_FDCWD. Order matters in several places: errno is read before
 * another call can change it, and ownership is copied before the mode.
 */
#include "platform/files.hpp"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

namespace mirelpad::platform {
namespace {

// Must run before any other call that can change errno, even a close.
SysError last_error() { return SysError{errno}; }

FileType type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISLNK(mode)) return FileType::Symlink;
  return FileType::Other;
}

// Each time becomes one count of nanoseconds: 2 s and 5 ns give 2,000,000,005. The mode keeps only
// its permission, set-id and sticky bits, since the file type has a field of its own.
FileInfo info_of(const struct stat& st) {
  return FileInfo{type_of(st.st_mode),
                  static_cast<std::uint64_t>(st.st_size),
                  static_cast<std::uint32_t>(st.st_mode & 07777),
                  st.st_uid,
                  st.st_gid,
                  static_cast<std::uint64_t>(st.st_nlink),
                  static_cast<std::uint64_t>(st.st_dev),
                  static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                  static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// Opening with O_NONBLOCK never waits on a FIFO without a writer or a device; a regular file then gets
// ordinary blocking I/O back, anything else is closed unread.
SysResult<File> open_regular(int at, const std::string& path, int flags, bool allow_directory_error) {
  // The mode 0666 matters only with O_CREAT and is narrowed by the umask. O_NOCTTY keeps a
  // terminal device from becoming the controlling terminal of the process.
  const int fd = ::openat(at, path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return std::unexpected(last_error());
  // From here on file owns fd, so every early return closes it.
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  // Readers can thus tell a folder from a FIFO or device. A folder opened for writing has already
  // failed in openat.
  if (S_ISDIR(st.st_mode) && allow_directory_error) return std::unexpected(SysError{EISDIR});
  if (!S_ISREG(st.st_mode)) return std::unexpected(SysError{NOT_REGULAR_FILE});
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
  return file;
}

bool is_network_magic(long magic) {
  // Unsigned, because where long has 32 bits the values from 0x80000000 up would arrive negative
  // and match no case.
  switch (static_cast<unsigned long>(magic)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    // Any FUSE mount counts as a network one, even when its data lies on a local disk.
    case 0x65735546UL:  // FUSE
    case 0x01021997UL:  // 9p
    case 0x5346414FUL:  // AFS
    case 0x6B414653UL:  // kAFS
    case 0x00C36400UL:  // Ceph
    case 0x73757245UL:  // Coda
    case 0x564CUL:      // NCP
      return true;
    default: return false;
  }
}

// Mount points in /proc/self/mountinfo write space, tab, newline and backslash as octal escapes.
std::string unescape_mount_path(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In "/my\040disk" the digits 040 are octal for 32, a space; i moves 3 here and 1 in the loop
    // head, past the whole escape. A backslash without three octal digits after it is kept as it
    // stands.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string digits(text.substr(i + 1, 3));
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::strtol(digits.c_str(), nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::string SysError::message() const {
  // Answered before strerror_r, which has texts for errno values only.
  if (code == NOT_REGULAR_FILE) return "Not a regular file";
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in the buffer.
  return std::string(::strerror_r(code, buffer, sizeof buffer));
}

bool SysError::not_found() const { return code == ENOENT; }
// EDQUOT is the user's quota: it can be reached while the disk still has room.
bool SysError::storage_full() const { return code == ENOSPC || code == EDQUOT; }
bool SysError::already_exists() const { return code == EEXIST; }
bool SysError::held_for_a_moment() const {
  // Conditions that may pass by themselves, such as a busy device or a program file that is being
  // executed, so a later try can succeed.
  return code == EAGAIN || code == EWOULDBLOCK || code == EBUSY || code == ETXTBSY;
}

File& File::operator=(File&& other) noexcept {
  // Without this check, a move onto itself would close the descriptor and lose it.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

SysResult<FileInfo> File::info() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(last_error());
  return info_of(st);
}

// pread leaves the file position alone, so this does not disturb read_some or read_up_to. It is
// all or nothing: when 10 bytes are asked for and 6 remain, the loop collects 6, then gets 0 and
// fails with EIO.
SysResult<std::string> File::read_exactly_at(std::uint64_t offset, std::uint64_t length) {
  std::string bytes;
  int read_errno = 0;
  const auto size = static_cast<std::size_t>(length);
  // g++ 12 hands the operation the buffer's capacity, which may exceed the size asked for.
  bytes.resize_and_overwrite(size, [&](char* data, std::size_t) {
    std::size_t filled = 0;
    while (filled < size) {
      const ssize_t got = ::pread(fd_, data + filled, size - filled, static_cast<off_t>(offset + filled));
      if (got == 0) {
        read_errno = EIO;
        break;
      }
      if (got < 0) {
        if (errno == EINTR) continue;
        read_errno = errno;
        break;
      }
      filled += static_cast<std::size_t>(got);
    }
    return filled;
  });
  if (read_errno != 0) return std::unexpected(SysError{read_errno});
  return bytes;
}

// Makes one successful read, which may bring fewer bytes than asked for; 0 is the end of the file.
// Only interruption by a signal is retried.
SysResult<std::size_t> File::read_some(char* data, std::size_t size) {
  while (true) {
    const ssize_t got = ::read(fd_, data, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// Reads from the current file position. The hint sizes the first buffer but does not decide where
// reading ends: the file may be shorter or longer.
SysResult<std::string> File::read_up_to(std::uint64_t size_hint, std::uint64_t limit) {
  std::string bytes;
  int read_errno = 0;
  // The buffer of the reported size is filled by the read itself, without zero-filling it first.
  bytes.resize_and_overwrite(static_cast<std::size_t>(std::min(size_hint, limit)), [&](char* data, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
      const ssize_t got = ::read(fd_, data + filled, size - filled);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        read_errno = errno;
        break;
      }
      filled += static_cast<std::size_t>(got);
    }
    return filled;
  });
  if (read_errno != 0) return std::unexpected(SysError{read_errno});
  // Fewer bytes than the hint means that the file ended early or that the limit lies below the
  // hint; either way nothing more is to be read.
  if (bytes.size() < size_hint) return bytes;
  // The file may have grown past its reported size: read on in small steps, never past the limit.
  char chunk[65536];
  while (bytes.size() < limit) {
    // With 70,000 bytes held and a limit of 100,000, this asks for 30,000, less than a full chunk.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, limit - bytes.size()));
    const ssize_t got = ::read(fd_, chunk, wanted);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

// A write may take only part of the bytes: when 4 of 10 are written, the loop goes on with the
// other 6. What was written before a failure stays in the file.
SysResult<void> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(fd_, bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return {};
}

SysResult<void> File::write_all_at(std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t done = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (done < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(done));
    // The offset moves with the bytes: after 4 bytes at offset 100, the rest goes to 104.
    offset += static_cast<std::uint64_t>(done);
  }
  return {};
}

SysResult<void> File::allocate(std::uint64_t length) {
  // Reserves the space from the start of the file, so a full disk shows here and not halfway
  // through writing. A shorter file grows to length, a longer one keeps its size. The error is the
  // return value, not errno.
  const int result = ::posix_fallocate(fd_, 0, static_cast<off_t>(length));
  if (result != 0) return std::unexpected(SysError{result});
  return {};
}

// Lengthens as well as cuts: a file that grows is filled with zeros.
SysResult<void> File::truncate(std::uint64_t length) {
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return std::unexpected(last_error());
  return {};
}

SysResult<void> File::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(last_error());
  return {};
}

SysResult<File> open_for_reading(const std::string& path) { return open_regular(AT_FDCWD, path, O_RDONLY, true); }

// Creates a missing file but keeps the contents of an existing one, as there is no O_TRUNC. After
// writing fewer bytes than the file held, the old tail remains until truncate cuts it off.
SysResult<File> open_for_writing(const std::string& path) {
  return open_regular(AT_FDCWD, path, O_WRONLY | O_CREAT, false);
}

static SysResult<File> create_new_file_at(int at, const std::string& path, std::uint32_t mode) {
  const int fd =
      ::openat(at, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

SysResult<File> create_new_file(const std::string& path, std::uint32_t mode) {
  return create_new_file_at(AT_FDCWD, path, mode);
}

// Follows symbolic links and describes the file they lead to; lstat_path describes the link
// itself.
SysResult<FileInfo> stat_path(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  return info_of(st);
}

SysResult<FileInfo> lstat_path(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  return info_of(st);
}

SysResult<std::string> read_link(const std::string& path) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::unexpected(last_error());
    // readlink cuts a long target off without an error, so a full buffer may hold only part of it.
    // A target of exactly 256 bytes therefore takes a second round with 512.
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

SysResult<std::string> real_path(const std::string& path) {
  // With a null buffer realpath allocates the result itself, and free has to release it. Every
  // part of the path must exist.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(last_error());
  return std::string(resolved.get());
}

// AT_EACCESS checks with the effective user and group, the ones that a later open is judged by.
bool may_write(const std::string& path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

std::optional<SysError> copy_file_properties(const std::string& target, const FileInfo& target_info, File& file) {
  std::optional<SysError> first;
  auto note = [&](bool ok) {
    // Only the first failure is reported, but the later steps still run, so as much as possible is
    // copied.
    if (!ok && !first) first = last_error();
  };
  const int fd = file.descriptor();
  // Owner and group first: a change of owner clears the set-id bits, which the mode then restores. A user
  // who may not give the file away may still keep its group when they belong to it.
  if (::fchown(fd, target_info.uid, target_info.gid) != 0) {
    // Reported even when the group alone can be set afterwards, because the owner still differs.
    note(false);
    (void)::fchown(fd, static_cast<uid_t>(-1), target_info.gid);
  }
  note(::fchmod(fd, static_cast<mode_t>(target_info.mode)) == 0);
  // An ACL beyond the permission bits is copied whole; its mask entry sets the group bits again.
  if (::acl_extended_file(target.c_str()) == 1) {
    acl_t acl = ::acl_get_file(target.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr) {
      note(false);
    } else {
      note(::acl_set_fd(fd, acl) == 0);
      ::acl_free(acl);
    }
  }
  return first;
}

SysResult<void> rename_replacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

static SysResult<void> rename_without_replacing_at(int at, const std::string& from, const std::string& to) {
  if (::renameat2(at, from.c_str(), at, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // These two mean that the rename flag is not supported. Others, such as EEXIST for a taken name,
  // are the real answer and end the attempt.
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_error());
  // The file system has no no-replace rename: a hard link fails just as atomically when the name exists.
  if (::linkat(at, from.c_str(), at, to.c_str(), 0) != 0) return std::unexpected(last_error());
  // Both names now lead to one file. When the old name cannot be removed, the new one is
  // withdrawn, so that a failed rename does not leave the file under two names.
  if (::unlinkat(at, from.c_str(), 0) != 0) {
    const SysError error = last_error();
    (void)::unlinkat(at, to.c_str(), 0);
    return std::unexpected(error);
  }
  return {};
}

SysResult<void> rename_without_replacing(const std::string& from, const std::string& to) {
  return rename_without_replacing_at(AT_FDCWD, from, to);
}

static SysResult<void> exchange_at(int at, const std::string& first, const std::string& second) {
  // Both names must exist. There is no fallback here: where the file system cannot exchange names,
  // the caller gets the error.
  if (::renameat2(at, first.c_str(), at, second.c_str(), RENAME_EXCHANGE) != 0) return std::unexpected(last_error());
  return {};
}

SysResult<void> exchange_paths(const std::string& first, const std::string& second) {
  return exchange_at(AT_FDCWD, first, second);
}

SysResult<void> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

SysResult<void> append_to_file(const std::string& path, std::string_view bytes) {
  // O_APPEND puts each write at the current end of the file, even when others append too.
  // O_NOFOLLOW refuses a symbolic link as the last part of the path; the mode 0600 applies only to
  // a file created here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  File file(fd);
  return file.write_all(bytes);
}

SysResult<void> sync_folder(const std::string& path) {
  // An empty path stands for the current folder.
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  const int result = ::fsync(fd);
  // Saved before close, which may change errno; it has a meaning only when fsync failed.
  const SysError error = last_error();
  ::close(fd);
  if (result != 0) return std::unexpected(error);
  return {};
}

// Describes a symbolic link itself, as lstat_path does.
SysResult<FileInfo> Folder::entry(const std::string& name) const {
  struct stat st {};
  if (::fstatat(folder_.descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(last_error());
  return info_of(st);
}

SysResult<File> Folder::open_for_reading(const std::string& name) const {
  return open_regular(folder_.descriptor(), name, O_RDONLY, true);
}

SysResult<File> Folder::open_for_writing(const std::string& name) const {
  return open_regular(folder_.descriptor(), name, O_WRONLY | O_CREAT, false);
}

SysResult<File> Folder::create_new_file(const std::string& name, std::uint32_t mode) const {
  return create_new_file_at(folder_.descriptor(), name, mode);
}

bool Folder::may_write(const std::string& name) const {
  return ::faccessat(folder_.descriptor(), name.c_str(), W_OK, AT_EACCESS) == 0;
}

SysResult<void> Folder::rename_replacing(const std::string& from, const std::string& to) const {
  if (::renameat(folder_.descriptor(), from.c_str(), folder_.descriptor(), to.c_str()) != 0)
    return std::unexpected(last_error());
  return {};
}

SysResult<void> Folder::rename_without_replacing(const std::string& from, const std::string& to) const {
  return rename_without_replacing_at(folder_.descriptor(), from, to);
}

SysResult<void> Folder::exchange(const std::string& first, const std::string& second) const {
  return exchange_at(folder_.descriptor(), first, second);
}

SysResult<void> Folder::remove(const std::string& name) const {
  // Without AT_REMOVEDIR this removes files and links but refuses a folder.
  if (::unlinkat(folder_.descriptor(), name.c_str(), 0) != 0) return std::unexpected(last_error());
  return {};
}

// Makes creations, renames and removals in the folder durable; syncing a file does not by itself
// secure its name.
SysResult<void> Folder::sync() const {
  if (::fsync(folder_.descriptor()) != 0) return std::unexpected(last_error());
  return {};
}

SysResult<Folder> open_folder(const std::string& path) {
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return Folder(File(fd));
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_exists(std::uint32_t pid) {
  // To kill, 0 means the caller's own process group, and a number too large for pid_t would turn
  // negative and address a group as well.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  // Signal 0 delivers nothing and only checks. EPERM means that the process exists but belongs to
  // someone else.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Gives bare names in the order the system lists them, unsorted. A folder that cannot be opened
// looks the same as an empty one.
std::vector<std::string> folder_entries(const std::string& path) {
  std::vector<std::string> names;
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) return names;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(folder);
  return names;
}

std::vector<MountPoint> mount_table() {
  // Each line: id parent major:minor root mount-point options [optional fields] - type source options.
  std::vector<MountPoint> mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string_view> fields;
    std::string_view rest(line);
    while (!rest.empty()) {
      const auto space = rest.find(' ');
      fields.push_back(rest.substr(0, space));
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
    if (fields.size() < 7) continue;
    // In "36 35 98:0 / /mnt rw shared:1 - ext4 /dev/sda rw" the mount point is field 4 and the
    // dash is field 7, so the type is field 8. Without optional fields the dash is field 6, the
    // earliest place it can have.
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator + 1 >= fields.size()) continue;
    mounts.push_back({unescape_mount_path(fields[4]), std::string(fields[separator + 1])});
  }
  return mounts;
}

bool is_network_file_system(const std::string& path) {
  struct statfs info {};
  // A path that cannot be inspected counts as local.
  if (::statfs(path.c_str(), &info) != 0) return false;
  return is_network_magic(info.f_type);
}

}  // namespace mirelpad::platform
