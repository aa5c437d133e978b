#pragma once
// The file system as documents need it: opening regular files without ever blocking, metadata without
// following links, temporary files beside a target, flushing to disk, keeping a file's mode, owner and
// access-control list on its replacement, renames with and without replacing, and the mount table.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirelpad::platform {

// A failed system call: its errno, or NOT_REGULAR_FILE for a path that exists but is no regular file
// (a FIFO, a device, a socket) where only regular files are opened.
struct SysError {
  int code = 0;
  std::string message() const;  // the system's text of the error
  bool not_found() const;
  bool storage_full() const;
  bool already_exists() const;
  // Another program holds the file for a moment (a lease being broken, a busy text file); worth a retry.
  bool held_for_a_moment() const;
  bool operator==(const SysError&) const = default;
};
inline constexpr int NOT_REGULAR_FILE = -1;

template <class T>
using SysResult = std::expected<T, SysError>;

enum class FileType : std::uint8_t { Regular, Directory, Symlink, Other };

struct FileInfo {
  FileType type = FileType::Other;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // permission bits (07777)
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint64_t links = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;  // last change of the content, in nanoseconds since 1970
  // Last change of the content or the metadata (the ctime): set by the system alone, never set back by
  // a program that restores the modification time.
  std::int64_t changed_ns = 0;
};

// An open file; closed when it goes out of scope.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  SysResult<FileInfo> info() const;
  // Reads until the end of the file or until limit bytes are read, into a buffer of at first
  // size_hint bytes (never more than limit).
  SysResult<std::string> read_up_to(std::uint64_t size_hint, std::uint64_t limit);
  // Reads what comes next into the buffer, at most size bytes; 0 at the end of the file.
  SysResult<std::size_t> read_some(char* data, std::size_t size);
  // Reads exactly length bytes from offset on; an end of file before them fails with EIO.
  SysResult<std::string> read_exactly_at(std::uint64_t offset, std::uint64_t length);
  SysResult<void> write_all(std::string_view bytes);
  SysResult<void> write_all_at(std::string_view bytes, std::uint64_t offset);
  // Reserves the blocks up to that length, so that a full disk fails here and not in the middle of a write.
  SysResult<void> allocate(std::uint64_t length);
  SysResult<void> truncate(std::uint64_t length);
  SysResult<void> sync();
  int descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

// Opens a regular file for reading without waiting on it: a FIFO or device is never opened for real (it
// gives NOT_REGULAR_FILE), a folder gives EISDIR. Links are followed.
SysResult<File> open_for_reading(const std::string& path);
// Creates a new file (failing when the name exists) for writing, with the mode less the umask.
SysResult<File> create_new_file(const std::string& path, std::uint32_t mode = 0666);
// Opens a regular file for writing, creating it when missing, never waiting on it (NOT_REGULAR_FILE for
// anything but a regular file).
SysResult<File> open_for_writing(const std::string& path);

SysResult<FileInfo> stat_path(const std::string& path);   // follows links
SysResult<FileInfo> lstat_path(const std::string& path);  // describes a link itself
SysResult<std::string> read_link(const std::string& path);
SysResult<std::string> real_path(const std::string& path);
// Whether this process may write the file (effective ids).
bool may_write(const std::string& path);

// Gives the file the target's owner and group (where this process may), its permission bits and its
// access-control list (when it has more than the permission bits). Each step that fails is left out; the
// result names the first failure, for the log.
std::optional<SysError> copy_file_properties(const std::string& target, const FileInfo& target_info, File& file);

// An open folder through which names are looked up and changed without resolving the folder's path again:
// whatever is later put in the place of the folder or of a folder above it, the calls stay in this one.
class Folder {
 public:
  Folder() = default;
  explicit Folder(File folder) : folder_(std::move(folder)) {}

  SysResult<FileInfo> info() const { return folder_.info(); }
  SysResult<FileInfo> entry(const std::string& name) const;  // a link is not followed
  // As open_for_reading, open_for_writing and create_new_file, for a name in this folder; links at the name
  // are followed.
  SysResult<File> open_for_reading(const std::string& name) const;
  SysResult<File> open_for_writing(const std::string& name) const;
  SysResult<File> create_new_file(const std::string& name, std::uint32_t mode) const;
  bool may_write(const std::string& name) const;
  SysResult<void> rename_replacing(const std::string& from, const std::string& to) const;
  SysResult<void> rename_without_replacing(const std::string& from, const std::string& to) const;
  SysResult<void> exchange(const std::string& first, const std::string& second) const;
  SysResult<void> remove(const std::string& name) const;
  SysResult<void> sync() const;

 private:
  File folder_;
};
// Opens a folder (following links to it); ENOTDIR for anything else.
SysResult<Folder> open_folder(const std::string& path);

SysResult<void> rename_replacing(const std::string& from, const std::string& to);
// Fails with EEXIST when the new name exists; on a file system without the kernel's no-replace rename it
// links the new name and unlinks the old one.
SysResult<void> rename_without_replacing(const std::string& from, const std::string& to);
// Exchanges two existing names (files or folders) in one step: each then names what the other named.
SysResult<void> exchange_paths(const std::string& first, const std::string& second);
SysResult<void> remove_file(const std::string& path);
// Adds the bytes at the end of the file, made with mode 0600 when missing; a link there is not followed.
SysResult<void> append_to_file(const std::string& path, std::string_view bytes);
// Flushes a folder's entries (after a rename in it) to disk.
SysResult<void> sync_folder(const std::string& path);

std::uint32_t process_id();
// Whether a process with this id runs now (of any user).
bool process_exists(std::uint32_t pid);
// The names in a folder, without "." and ".."; empty when it cannot be read.
std::vector<std::string> folder_entries(const std::string& path);

struct MountPoint {
  std::string path;     // where it is mounted
  std::string fs_type;  // as the kernel names it: "ext4", "nfs4", "fuse.sshfs", ...
};
// The mounts of this process's namespace, in the kernel's order (a later mount over the same path hides
// an earlier one). Empty when the table cannot be read.
std::vector<MountPoint> mount_table();
// Whether the file system that holds the path is a network one (NFS, SMB/CIFS, FUSE, 9p, AFS, Ceph, ...);
// false when the path cannot be inspected.
bool is_network_file_system(const std::string& path);

}  // namespace mirelpad::platform
