#pragma once
// The store of texts that exist nowhere else: untitled sheets, edits that could not reach their file and
// files deleted under an open tab. Each document is one compact JSON file named after its key in the data
// folder's "unsaved" folder, so that it survives a crash or an exit and is offered again at the next start.
// The store keeps nothing in memory and takes no lock: each key has a file of its own.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.hpp"

namespace mirelpad::core {

// Conflict: the text is another program's version of the file, which the user's text replaced where both
// changed the same places.
enum class RecoveryCause : std::uint8_t { ChangedOnDisk, WriteFailed, FileDeleted, Conflict };

std::string_view recovery_cause_name(RecoveryCause cause);

struct UnsavedDoc {
  std::string name;                           // a tab title or a file name
  std::string mode;                           // the view mode
  std::string text;                           // line breaks as LF
  std::optional<std::string> recovered_from;  // the file the text belongs to
  std::optional<std::string> base;            // the text the kept text was based on
  std::optional<RecoveryCause> cause;
  bool operator==(const UnsavedDoc&) const = default;
};

enum class StoreErrorKind : std::uint8_t { InvalidInput, System };

struct StoreError {
  StoreErrorKind kind = StoreErrorKind::System;
  std::string message;  // for the log: what failed, where, and the system's text
  int os_code = 0;      // the system's error number of a System error
  bool operator==(const StoreError&) const = default;
};

// The error the page and agents see for a failed store or removal: a System error as the file error it
// is (describe_file_error), the store's own refusals as their text.
ApiError describe_store_error(const StoreError& error);

// 1 to 64 characters, each a lower-case ASCII letter or a digit.
bool is_unsaved_key(std::string_view key);

// Writes the record through a temporary file beside it, flushed to disk and renamed over the record, then
// flushes the folder: a crash leaves the old record or the new one, never a part of either. A leftover
// temporary file ends in ".tmp" and is deleted by the next start.
std::expected<void, StoreError> store_unsaved_doc(const std::string& folder, std::string_view key,
                                                  const UnsavedDoc& doc);
std::expected<UnsavedDoc, std::string> read_unsaved_doc(std::string_view json_text);
std::string unsaved_doc_path(std::string_view folder, std::string_view key);
// An invalid key is ignored and a missing record is no error.
std::expected<void, StoreError> remove_unsaved_doc(const std::string& folder, std::string_view key);
// The same record under a new name, its base and cause dropped.
UnsavedDoc unsaved_doc_renamed(const UnsavedDoc& doc, std::string name);

// The compact JSON text of a record, members in their fixed order; none when a text is not valid UTF-8.
std::optional<std::string> unsaved_doc_json(const UnsavedDoc& doc);

}  // namespace mirelpad::core
