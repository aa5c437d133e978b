#pragma once
// Reading and writing document files in their own form: UTF-8 with or without byte-order mark, UTF-16
// little- or big-endian with mark, or the legacy code page of the system's locale; LF line breaks in
// memory and the file's CR LF style on disk. Reads refuse what is too large or not text; writes never
// overwrite an outside change and replace the file in one step, keeping its mode, owner and ACL.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/document_replace.hpp"
#include "core/file_errors.hpp"
#include "core/shared_text.hpp"
#include "core/table_line_breaks.hpp"
#include "core/text_encoding.hpp"

namespace mirelpad::core {

// The encoding with its byte-order-mark and CR LF flags: what a save writes back.
struct TextForm {
  TextEncoding encoding;
  bool bom = false;
  bool crlf = false;
  // Only for a table file whose line breaks are not all alike: the ending each break was read or written with.
  KeptLineBreaks table_breaks;
  bool operator==(const TextForm&) const = default;
};

struct DocumentText {
  TextEncoding encoding;
  bool bom = false;   // always false for Legacy, always true for UTF-16
  bool crlf = false;  // CR LF pairs outnumber lone LFs (in a table file: among the row breaks)
  std::string text;   // every line break as LF
  KeptLineBreaks table_breaks;

  TextForm form() const { return {encoding, bom, crlf, table_breaks}; }
  bool operator==(const DocumentText&) const = default;
};

inline constexpr std::uint64_t MAX_DOCUMENT_BYTES = 52'428'800;

// The folder that holds the path's last name (links on the way to it followed); none when it cannot be
// looked at.
std::optional<FolderId> folder_id_of(std::string_view path);

std::expected<DocumentText, IoError> read_document_file(std::string_view path);
// What read_document_file makes of bytes already read; the path only names the file in refusals.
std::expected<DocumentText, IoError> decode_document_bytes(std::string bytes, std::string_view path);

// Whether a read refusal still stands before a write: a too-large refusal does not when the file still has
// the length the editor's own last write left.
bool refusal_still_applies(std::optional<std::uint64_t> known_size, std::string_view path, const IoError& error);
std::optional<std::uint64_t> file_length(std::string_view path);
// CR LF and then every lone CR become LF; a text without CR comes back as it is, without a copy.
std::string normalize_newlines(std::string text);
SharedText normalized_text(SharedText text);

// How a write first makes sure that the disk holds a text the editor knows.
enum class WriteMode : std::uint8_t { CheckDisk = 0, RecreateOnly = 1, CheckedEdit = 2, Always = 4, Queued = 5 };

struct WriteRequest {
  std::optional<std::uint64_t> seq;
  std::optional<std::uint64_t> known_size;
  TextForm form;
  std::string path;
  SharedText text;  // line breaks as LF
  std::optional<SharedText> written_text;
  std::optional<SharedText> disk_text;
  WriteMode mode = WriteMode::CheckDisk;
  // Whether a symbolic link at the path is written through to its file; otherwise the link itself is
  // replaced, and a write that checks the disk first fails instead.
  bool follow_link = true;
  // The folder the document was last read from or written to: a write checking the disk first goes into that
  // folder only. None: whatever folder the path names now.
  std::optional<FolderId> folder;
};

namespace write_outcome {
struct Changed {  // the disk holds a text the editor does not know; nothing was written
  DocumentText disk;
};
struct Written {
  TextForm form;                        // the form really used
  std::optional<std::uint64_t> length;  // when the metadata could be read
  std::optional<FolderId> folder;       // the folder written into
};
struct Failed {
  IoError error;
  // The path no longer names the file the editor knows (another folder is in its folder's place): for the tab
  // the file is gone, and its text stays with the editor.
  bool gone = false;
};
struct Unchanged {};
struct ReadRefused {  // the disk file is refused and the refusal stands
  IoError error;
};
}  // namespace write_outcome
using WriteOutcome = std::variant<write_outcome::Changed, write_outcome::Written, write_outcome::Failed,
                                  write_outcome::Unchanged, write_outcome::ReadRefused>;

// Blocking; takes no lock. The shell holds the document write lock around it.
WriteOutcome write_document_file(const WriteRequest& request);

}  // namespace mirelpad::core
