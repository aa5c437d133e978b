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

// What the caller found at the target when it checked the disk: the same file, unchanged, has the same
// device, inode, size and time; `exists` false when there was none.
struct CheckedFile {
  bool exists = false;
  platform::FileType type = platform::FileType::Other;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const CheckedFile&) const = default;
};
// The entry at the path itself (a link is not followed).
CheckedFile checked_file(const std::string& path);

// Whether the path itself is a symbolic link.
bool is_symbolic_link(const std::string& path);

// Replaces the contents of `target` (a path write_target gave) with `bytes`, retrying a moment while the
// system holds the file. With `checked`, only that file is replaced: the new file takes its place in one
// exchange, and when what it took the place of is another (a file another program put there meanwhile), that
// one is put back; the answer is then false and nothing changed. Blocking; takes no lock.
std::expected<bool, IoError> replace_document_bytes(const std::string& target, std::string_view bytes,
                                                    const std::optional<CheckedFile>& checked = std::nullopt);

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
