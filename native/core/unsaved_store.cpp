/*
 * Turns unsaved documents into JSON files and back. Storing checks the key, creates the folder,
 * serialises the record and hands the bytes to replace_file together with a source of temporary
 * names; reading works on JSON text the caller has already loaded and stops at the first bad
 * member. Failures travel as values: a StoreError from storing and removing, a plain message from
 * parsing. The only state the calls share is the atomic counter behind the temporary names.
 */
#include "core/unsaved_store.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/document_file.hpp"
#include "core/json_wire.hpp"
#include "core/paths.hpp"
#include "core/replace_file.hpp"
#include "platform/file_modes.hpp"
#include "platform/files.hpp"

namespace mirelpad::core {
namespace {

using nlohmann::ordered_json;

constexpr std::size_t kMaxKeyLength = 64;

// Atomic because stores may run on several threads: fetch_add gives each caller a different
// number, and the process id in the name keeps two processes apart.
std::atomic<std::uint32_t> temp_counter{0};

// Keeps the system's number beside the log text, because describe_store_error builds its answer
// from the number and not from the message.
StoreError system_error(std::string_view what, const std::string& path, const platform::SysError& error) {
  return StoreError{StoreErrorKind::System, fmt::format("{} {}: {}", what, path, error.message()), error.code};
}

// Two writers of one key (an autosave and the exit path) must never rename each other's half-written file
// into place, so every write has a temporary file of its own.
std::string temp_path(std::string_view folder, std::string_view key) {
  // fetch_add returns the value before the addition, so in process 4711 the first write of key
  // ab12 goes through ab12.4711-1.tmp.
  return join_path(folder, fmt::format("{}.{}-{}.tmp", key, platform::process_id(), temp_counter.fetch_add(1) + 1));
}

std::expected<void, StoreError> create_folders(const std::string& folder) {
  // The kept texts are the user's alone.
  if (auto made = platform::create_folders(folder, 0700); !made) {
    return std::unexpected(StoreError{StoreErrorKind::System,
                                      fmt::format("cannot create {}: {}", folder, made.error().message()),
                                      made.error().code});
  }
  return {};
}

std::expected<void, StoreError> write_through_temp(const std::string& folder, std::string_view key,
                                                   const std::string& target, std::string_view bytes) {
  // Passes a function and not a finished name, so that each request for a temporary path draws a
  // new number from the counter.
  auto replaced = replace_file(target, bytes, [&] { return temp_path(folder, key); });
  if (replaced) return {};
  // Indexed by the numeric value of the failed step, so the order must match the enumerators of
  // that type: value 2 reads "cannot rename to". A step added there needs its text here, or the
  // index runs past the array.
  static constexpr std::string_view kWhat[] = {"cannot create", "cannot write", "cannot rename to", "cannot flush"};
  const ReplaceFailure& failure = replaced.error();
  return std::unexpected(system_error(kWhat[static_cast<int>(failure.step)], failure.path, failure.error));
}

// ---- reading ----

std::optional<RecoveryCause> cause_of(std::string_view name) {
  if (name == "changedOnDisk") return RecoveryCause::ChangedOnDisk;
  if (name == "writeFailed") return RecoveryCause::WriteFailed;
  if (name == "fileDeleted") return RecoveryCause::FileDeleted;
  if (name == "conflict") return RecoveryCause::Conflict;
  return std::nullopt;
}

// A null counts as a wrong type here, while optional_text takes it for an absent member.
std::expected<std::string, std::string> required_text(const ordered_json& object, const char* member) {
  const auto found = object.find(member);
  if (found == object.end()) return std::unexpected(fmt::format("missing field `{}`", member));
  if (!found->is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", member));
  return found->get<std::string>();
}

// Has three outcomes: an error for a wrong type, an empty optional for a missing or null member,
// else the string. Callers test the outer result before they look at the optional inside.
std::expected<std::optional<std::string>, std::string> optional_text(const ordered_json& object, const char* member) {
  const auto found = object.find(member);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", member));
  return std::optional<std::string>(found->get<std::string>());
}

// Parses one JSON object and reports a member given twice, which the JSON library would let the later
// one win.
std::expected<ordered_json, std::string> parse_record_object(std::string_view json_text) {
  std::vector<DuplicateKey> duplicates;
  auto value = read_outside_json(json_text, &duplicates);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_object()) return std::unexpected(std::string("invalid type: expected an object"));
  for (const DuplicateKey& duplicate : duplicates) {
    // Only a duplicate with an empty path, one among the record's own members, is refused; one
    // nested deeper does not stop the read here.
    if (duplicate.path.empty()) return std::unexpected(fmt::format("duplicate field `{}`", duplicate.key));
  }
  return std::move(*value);
}

}  // namespace

std::string_view recovery_cause_name(RecoveryCause cause) {
  switch (cause) {
    case RecoveryCause::ChangedOnDisk: return "changedOnDisk";
    case RecoveryCause::WriteFailed: return "writeFailed";
    case RecoveryCause::FileDeleted: return "fileDeleted";
    case RecoveryCause::Conflict: return "conflict";
  }
  // Reached only by a value that is none of the enumerators; the switch returns for each of the
  // four.
  return "changedOnDisk";
}

// A key becomes a file name, and these characters leave no room for a slash or a dot that could
// lead out of the folder, nor for two keys that differ only in case. The empty key needs its own
// test because all_of is true for an empty range.
bool is_unsaved_key(std::string_view key) {
  return !key.empty() && key.size() <= kMaxKeyLength &&
         std::all_of(key.begin(), key.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

std::optional<std::string> unsaved_doc_json(const UnsavedDoc& doc) {
  // An ordered object writes its members as they were inserted, so the order of these assignments
  // is the order in the file. Absent optionals are left out, not written as null.
  ordered_json out = ordered_json::object();
  out["name"] = doc.name;
  out["mode"] = doc.mode;
  out["text"] = doc.text;
  if (doc.recovered_from) out["recoveredFrom"] = *doc.recovered_from;
  if (doc.base) out["base"] = *doc.base;
  if (doc.cause) out["cause"] = recovery_cause_name(*doc.cause);
  try {
    return out.dump();
  } catch (const ordered_json::exception&) {
    return std::nullopt;  // a text that is not UTF-8; storing it would lose it on the way back
  }
}

std::expected<void, StoreError> store_unsaved_doc(const std::string& folder, std::string_view key,
                                                  const UnsavedDoc& doc) {
  if (!is_unsaved_key(key)) return std::unexpected(StoreError{StoreErrorKind::InvalidInput, "bad key"});
  if (auto created = create_folders(folder); !created) return created;
  // Serialising comes before any writing, so a text that cannot be stored leaves an earlier record
  // under the same key as it was.
  std::optional<std::string> bytes = unsaved_doc_json(doc);
  if (!bytes) return std::unexpected(StoreError{StoreErrorKind::InvalidInput, "text is not valid UTF-8"});
  return write_through_temp(folder, key, unsaved_doc_path(folder, key), *bytes);
}

// Members are checked in a fixed order and the first failure is the one reported. Members it does
// not look up are ignored, so a record with additional ones still reads.
std::expected<UnsavedDoc, std::string> read_unsaved_doc(std::string_view json_text) {
  auto object = parse_record_object(json_text);
  if (!object) return std::unexpected(object.error());
  UnsavedDoc doc;
  auto name = required_text(*object, "name");
  if (!name) return std::unexpected(name.error());
  auto mode = required_text(*object, "mode");
  if (!mode) return std::unexpected(mode.error());
  auto text = required_text(*object, "text");
  if (!text) return std::unexpected(text.error());
  auto recovered_from = optional_text(*object, "recoveredFrom");
  if (!recovered_from) return std::unexpected(recovered_from.error());
  auto base = optional_text(*object, "base");
  if (!base) return std::unexpected(base.error());
  auto cause = optional_text(*object, "cause");
  if (!cause) return std::unexpected(cause.error());
  // The first star opens the expected, the second the optional. A record without a cause leaves
  // doc.cause empty, but an unknown name fails the whole record instead of being dropped.
  if (*cause) {
    doc.cause = cause_of(**cause);
    if (!doc.cause) {
      return std::unexpected(fmt::format(
          "unknown variant `{}`, expected one of `changedOnDisk`, `writeFailed`, `fileDeleted`, `conflict`", **cause));
    }
  }
  doc.name = std::move(*name);
  doc.mode = std::move(*mode);
  doc.text = std::move(*text);
  doc.recovered_from = std::move(*recovered_from);
  doc.base = std::move(*base);
  return doc;
}

std::string unsaved_doc_path(std::string_view folder, std::string_view key) {
  return join_path(folder, fmt::format("{}.json", key));
}

std::expected<void, StoreError> remove_unsaved_doc(const std::string& folder, std::string_view key) {
  // store_unsaved_doc refuses the same keys, so it can have left no record to remove.
  if (!is_unsaved_key(key)) return {};
  const std::string path = unsaved_doc_path(folder, key);
  // A file that is already gone counts as removed, so the call can be repeated.
  auto removed = platform::remove_file(path);
  if (!removed && !removed.error().not_found())
    return std::unexpected(system_error("cannot remove", path, removed.error()));
  return {};
}

ApiError describe_store_error(const StoreError& error) {
  // The number 0 stands for no system error to describe, so such an error falls back to its
  // message, as a refused key or text does.
  if (error.kind == StoreErrorKind::System && error.os_code != 0) {
    return describe_file_error(IoError::system(platform::SysError{error.os_code}));
  }
  return ApiError::plain(error.message);
}

UnsavedDoc unsaved_doc_renamed(const UnsavedDoc& doc, std::string name) {
  // The values are matched to the fields by position, and several neighbours share a type:
  // reordering the fields of UnsavedDoc would still compile and swap their contents.
  return UnsavedDoc{std::move(name), doc.mode, doc.text, doc.recovered_from, std::nullopt, std::nullopt};
}

}  // namespace mirelpad::core
