#pragma once
// Putting a document's new bytes on disk: a temporary copy beside the file, given the old file's mode,
// owner and ACL, renamed over it, the folder flushed; writing into the file itself only where a rename
// cannot keep what the file is (hard links) or is refused. Also the cleanup of copies a killed run left.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_errors.hpp"
#include "platform/files.hpp"

namespace mirelpad::core {

// The file a write of `path` replaces: a symbolic link is written through to the file it leads to; one
// that leads nowhere is replaced like a file.
std::string write_target(const std::string& path);

// The folder that holds a document's file as the system knows it (device and inode): another folder put in
// its place, or in the place of a folder above it, has another identity; a link to the same folder has this.
struct FolderId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FolderId&) const = default;
};
// The file a save writes, reached through its folder, opened once: every later look and change stays in that
// folder, whatever is put in its place (or in the place of a folder above it) meanwhile.
struct FilePlace {
  platform::Folder folder;
  std::string folder_path;
  std::string name;
  std::string path;  // the folder's path and the name, for messages
};
std::expected<FilePlace, IoError> open_file_place(const std::string& path);
// Whether the folder opened is the one the document was read from or written to.
std::optional<FolderId> place_folder_id(const FilePlace& place);

// What the caller found at the target when it checked the disk: the same file, unchanged, has the same
// device, inode, size and times; `exists` false when there was none.
struct CheckedFile {
  bool exists = false;
  platform::FileType type = platform::FileType::Other;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const CheckedFile&) const = default;
};
// The entry of the name itself (a link is not followed).
CheckedFile checked_file(const FilePlace& place);
CheckedFile checked_file(const FilePlace& place, const std::string& name);

// How close to the moment of a look a file's times must be for that look to tell nothing about a rewrite
// right after it: a rewrite in place within one tick of the file system's clock leaves the times as they
// were. Times of whole seconds (FAT, older file systems) and a network file system's server clock get two
// seconds; others a few ticks of the kernel's coarse clock.
inline constexpr std::int64_t FINE_TICK_NS = 50'000'000;
inline constexpr std::int64_t COARSE_TICK_NS = 2'000'000'000;
// Whether the file's device, inode, size and times alone tell a later rewrite of it: its times lie further
// back than one tick before the look (taken at looked_at_ns, just before the file was looked at), so that
// any write after the look gives it a newer time. When they do not, its bytes must be compared.
bool times_tell_rewrites(const CheckedFile& checked, std::int64_t looked_at_ns, std::int64_t tick_ns);
std::int64_t time_tick_of(const FilePlace& place, const CheckedFile& checked);
// The hash of a file's bytes, for comparing a file's text with what an earlier read found, taken in pieces
// as they are read: the same bytes give the same hash however they were cut.
class ContentHasher {
 public:
  void add(std::string_view bytes);
  std::uint64_t finish();

 private:
  void fold(std::string_view block);
  std::string pending_;
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
  std::uint64_t length_ = 0;
};
std::uint64_t content_hash(std::string_view bytes);

// Whether the path itself is a symbolic link.
bool is_symbolic_link(const std::string& path);

// What the disk check found at the target before the write: the file's entry and, where its times cannot
// tell a rewrite (times_tell_rewrites), the hash of the bytes the check read.
struct CheckedDisk {
  CheckedFile file;
  std::optional<std::uint64_t> hash;
};

// Replaces the contents of the place's file (of a path write_target gave) with `bytes`, retrying a moment
// while the system holds the file. With `checked`, only that file is replaced: the new file takes its place in
// one exchange, and when what it took the place of is another (a file another program put there meanwhile, or
// the same file with other bytes than the check read), that one is put back; the answer is then false and
// nothing changed. Blocking; takes no lock.
std::expected<bool, IoError> replace_document_bytes(const FilePlace& place, std::string_view bytes,
                                                    const std::optional<CheckedDisk>& checked = std::nullopt);
std::expected<bool, IoError> replace_document_bytes(const std::string& target, std::string_view bytes);

// Deletes the temporary copies that saves of this document by an earlier, killed run left beside it: our
// own name pattern, owned by this user, older than this process and named after a process that is gone.
// Runs once per document and process (the first save or open); nothing else is ever touched.
void remove_leftover_copies(std::string_view path);

// From now on every folder that gets a temporary copy is first noted in the record folder (which exists,
// private to the user), so that a later start finds copies that a killed save left where no tab looks.
void record_temporary_copies_in(const std::string& record_folder);
// Removes the copies that saves of earlier runs, now gone, left in the folders they noted: only files with
// our exact temporary name and the run's process id, regular, single-linked, of this user and older than this
// process. Their notes are removed with them. Gives how many copies went.
std::size_t remove_recorded_leftover_copies(const std::string& record_folder);

// Renames without ever replacing another file (EEXIST when the new name is taken); two names equal after
// NFC replace each other only when they are the same file.
std::expected<void, IoError> rename_no_replace(std::string_view from, std::string_view to);

}  // namespace mirelpad::core
