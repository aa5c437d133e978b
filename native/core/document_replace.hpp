#pragma once
// Putting a document's new bytes on disk: a temporary copy beside the file, given the old file's mode,
// owner and ACL, renamed over it, the folder flushed; writing into the file itself only where a rename
// cannot keep what the file is (hard links) or is refused. Also the cleanup of copies a killed run left.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/file_errors.hpp"

namespace mirelpad::core {

// The file a write of `path` replaces: a symbolic link is written through to the file it leads to; one
// that leads nowhere is replaced like a file.
std::string write_target(const std::string& path);

// Asked just before the new bytes take the file's place: whether the file is still the one the caller
// checked. Until then nothing of the file has changed.
using StillAsChecked = std::function<bool()>;

// Whether the path itself is a symbolic link.
bool is_symbolic_link(const std::string& path);

// Replaces the contents of `target` (a path write_target gave) with `bytes`, retrying a moment while the
// system holds the file. False, with nothing written, when `still_as_checked` says the file changed since
// the caller looked at it. Blocking; takes no lock.
std::expected<bool, IoError> replace_document_bytes(const std::string& target, std::string_view bytes,
                                                    const StillAsChecked& still_as_checked = {});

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
