#include "core/document_replace.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "platform/file_modes.hpp"
#include "platform/local_socket.hpp"

namespace mirelpad::core {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view LOG_TARGET = "mirelpad_core::document_file";
constexpr int SAVE_ATTEMPTS = 20;
constexpr auto SAVE_RETRY_WAIT = 10ms;
constexpr int IN_PLACE_ATTEMPTS = 10;
constexpr auto IN_PLACE_RETRY_WAIT = 50ms;

// Written (true), not written because the file changed since its check (false), or failed for good.
using Done = std::expected<bool, IoError>;

// When this process began (close enough: when the program's statics were made); a temporary copy older
// than that cannot belong to one of our saves.
const std::int64_t PROCESS_START_NS =
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();

constexpr std::string_view COPY_MARK = ".mp-";
constexpr std::string_view RECORD_ENDING = ".folders";

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint32_t> as_pid(std::string_view digits) {
  if (!all_digits(digits)) return std::nullopt;
  std::uint32_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

// The process id of "<pid>-<counter>", the numbers of a temporary name.
std::optional<std::uint32_t> copy_numbers_pid(std::string_view numbers) {
  const auto dash = numbers.find('-');
  if (dash == std::string_view::npos || !all_digits(numbers.substr(dash + 1))) return std::nullopt;
  return as_pid(numbers.substr(0, dash));
}

// The process id in "." + name + ".mp-" + pid + "-" + counter + ".tmp" for a name that is not empty, or
// none when the entry is not exactly one of our temporary names.
std::optional<std::uint32_t> temporary_copy_pid(std::string_view entry) {
  if (!entry.starts_with('.') || !entry.ends_with(".tmp")) return std::nullopt;
  const std::string_view inner = entry.substr(0, entry.size() - 4);
  const auto mark = inner.rfind(COPY_MARK);
  if (mark == std::string_view::npos || mark < 2) return std::nullopt;
  return copy_numbers_pid(inner.substr(mark + COPY_MARK.size()));
}

// The same, for a copy of the file named file_name only.
std::optional<std::uint32_t> temporary_copy_pid(std::string_view entry, std::string_view file_name) {
  const std::string prefix = fmt::format(".{}{}", file_name, COPY_MARK);
  if (!entry.starts_with(prefix) || !entry.ends_with(".tmp")) return std::nullopt;
  return copy_numbers_pid(entry.substr(prefix.size(), entry.size() - prefix.size() - 4));
}

// The folders this process writes temporary copies into are noted, each once and before its first copy,
// in "<pid>.folders" of the record folder (names ended by NUL, since a folder's name may hold a line break).
// A later start reads the notes of processes that are gone and removes what their killed saves left, such
// as the copy of a save-as to a file that no tab holds afterwards.
struct CopyRecord {
  std::mutex lock;  // rank: a leaf, taken alone
  std::string folder;
  std::set<std::string, std::less<>> noted;
};

CopyRecord& copy_record() {
  static CopyRecord record;
  return record;
}

void note_copy_folder(const std::string& folder) {
  CopyRecord& record = copy_record();
  std::lock_guard guard(record.lock);
  if (record.folder.empty() || record.noted.contains(folder)) return;
  const std::string path = join_path(record.folder, fmt::format("{}{}", platform::process_id(), RECORD_ENDING));
  if (auto appended = platform::append_to_file(path, folder + '\0'); !appended) {
    log_warn(LOG_TARGET, "Cannot note the folder {} in {}: {}", folder, path, appended.error().message());
    return;
  }
  record.noted.insert(folder);
}

bool is_leftover_copy(const std::string& path, std::uint32_t pid) {
  const auto info = platform::lstat_path(path);
  return info && info->type == platform::FileType::Regular && info->links == 1 &&
         info->uid == platform::current_uid() && info->modified_ns < PROCESS_START_NS &&
         pid != platform::process_id() && !platform::process_exists(pid);
}

std::string temporary_path_beside(const std::string& target) {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::string folder = folder_of(target).value_or(".");
  note_copy_folder(folder);
  return join_path(folder, fmt::format(".{}{}{}-{}.tmp", file_name_of(target), COPY_MARK, platform::process_id(), n));
}

// Removes the copies named after `pid` that a killed run left in the folder; how many.
std::size_t remove_copies_of(const std::string& folder, std::uint32_t pid) {
  std::size_t removed = 0;
  for (const std::string& entry : platform::folder_entries(folder)) {
    if (temporary_copy_pid(entry) != pid) continue;
    const std::string copy = join_path(folder, entry);
    if (!is_leftover_copy(copy, pid) || !platform::remove_file(copy)) continue;
    log_info(LOG_TARGET, "Removed {}, left by a save that did not finish.", copy);
    ++removed;
  }
  return removed;
}

std::vector<std::string> noted_folders(const std::string& record) {
  auto file = platform::open_for_reading(record);
  if (!file) return {};
  constexpr std::uint64_t RECORD_LIMIT = 16 * 1024 * 1024;
  auto text = file->read_up_to(4096, RECORD_LIMIT);
  if (!text) return {};
  std::vector<std::string> folders;
  std::string_view rest = *text;
  // A name cut short by a kill has no NUL after it and is not taken.
  for (auto end = rest.find('\0'); end != std::string_view::npos; end = rest.find('\0')) {
    if (end > 0) folders.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  return folders;
}

// Writes into the existing file (or creates it). The file is first extended to the new length, so that a
// full disk fails before any old byte is overwritten.
Done write_in_place(const std::string& target, std::string_view bytes, const std::optional<IoError>& warning,
                    const std::optional<CheckedFile>& checked) {
  // Written into, the file cannot be swapped back: this is the last look before its bytes change.
  if (checked && checked_file(target) != *checked) return false;
  if (warning) log_warn(LOG_TARGET, "{}: written in place, the replace failed: {}", target, warning->message);
  for (int attempt = 1;; ++attempt) {
    auto attempt_write = [&]() -> std::expected<void, IoError> {
      auto file = platform::open_for_writing(target);
      if (!file) return std::unexpected(open_error(target, file.error()));
      const auto info = file->info();
      if (!info) return std::unexpected(IoError::system(info.error()));
      if (bytes.size() > info->size) {
        if (auto grown = file->allocate(bytes.size()); !grown) {
          (void)file->truncate(info->size);
          return std::unexpected(IoError::system(grown.error()));
        }
      }
      if (auto r = file->write_all_at(bytes, 0); !r) return std::unexpected(IoError::system(r.error()));
      if (auto r = file->truncate(bytes.size()); !r) return std::unexpected(IoError::system(r.error()));
      if (auto r = file->sync(); !r) return std::unexpected(IoError::system(r.error()));
      return {};
    };
    auto written = attempt_write();
    if (written) return true;
    if (!held_for_a_moment(written.error()) || attempt >= IN_PLACE_ATTEMPTS) return std::unexpected(written.error());
    std::this_thread::sleep_for(IN_PLACE_RETRY_WAIT);
  }
}

// Puts the new file in place of the checked one in one step, and makes sure it was that one: an exchange
// leaves the file it replaced under the temporary name, where it is looked at and, when it is another
// program's file, put back. None when the names cannot be exchanged (the caller then renames, after the
// last look).
std::optional<Done> swap_in(const std::string& temporary, const std::string& target, const CheckedFile& checked) {
  if (checked_file(target) != checked) {
    (void)platform::remove_file(temporary);
    return Done{false};
  }
  if (!checked.exists) {
    if (auto renamed = platform::rename_without_replacing(temporary, target); !renamed) {
      (void)platform::remove_file(temporary);
      if (renamed.error().already_exists()) return Done{false};
      return Done{std::unexpected(IoError::system(renamed.error()))};
    }
    (void)platform::sync_folder(folder_of(target).value_or("."));
    return Done{true};
  }
  const CheckedFile ours = checked_file(temporary);
  // A file system that cannot exchange names (or refuses it here) gets the plain rename, after the look
  // above; whatever stops that rename is reported as it always was.
  if (!platform::exchange_paths(temporary, target)) return std::nullopt;
  if (checked_file(temporary) == checked) {
    (void)platform::remove_file(temporary);
    (void)platform::sync_folder(folder_of(target).value_or("."));
    return Done{true};
  }
  // Another file had taken the checked one's place: it goes back, unless a newer one replaced ours already.
  if (checked_file(target) == ours) (void)platform::exchange_paths(temporary, target);
  (void)platform::remove_file(temporary);
  return Done{false};
}

// One attempt of the replacement. Done: the outcome; Retry: the rename was refused for a moment; InPlace:
// fall back to writing into the file, with the error that made it necessary (none: without a warning).
struct RetryReplace {
  IoError error;
};
struct WriteInPlace {
  std::optional<IoError> warning;
};
using Attempt = std::variant<Done, RetryReplace, WriteInPlace>;

Attempt replace_once(const std::string& target, std::string_view bytes, const std::optional<CheckedFile>& checked) {
  // A link still at the target is never followed from here (it leads nowhere, or it was not there when the
  // file was read): the new file takes the link's place, as it would a missing file's.
  std::optional<platform::FileInfo> target_info;
  if (auto info = platform::lstat_path(target); info && info->type != platform::FileType::Symlink) target_info = *info;
  const bool exists = target_info.has_value();
  if (exists) {
    if (target_info->type == platform::FileType::Directory) return std::unexpected(IoError::system({EISDIR}));
    if (target_info->type != platform::FileType::Regular) return std::unexpected(not_text_error(target));
    // Replacing a file the user may not write would bypass its read-only mode.
    if (!platform::may_write(target)) return std::unexpected(IoError::system({EACCES}));
    // Every hard link must keep seeing the same content.
    if (target_info->links > 1) return WriteInPlace{};
  }

  const std::string temporary = temporary_path_beside(target);
  // The copy of an existing file is readable by its owner only until it has the target's properties, so
  // that a private file's text is never open to others on its way to disk.
  auto file = exists ? platform::create_new_file(temporary, 0600) : platform::create_new_document_file(temporary);
  if (!file) return WriteInPlace{IoError::system(file.error())};
  auto stored = file->write_all(bytes);
  if (stored) stored = file->sync();
  if (!stored) {
    file = platform::File{};
    (void)platform::remove_file(temporary);
    const IoError error = IoError::system(stored.error());
    if (error.storage_full()) return std::unexpected(error);
    return WriteInPlace{error};
  }
  if (exists) {
    if (auto failed = platform::copy_file_properties(target, *target_info, *file)) {
      log_debug(LOG_TARGET, "{}: not every property was kept: {}", target, failed->message());
    }
  }
  file = platform::File{};

  // Writing and flushing the copy takes a while: another program may have put a file of its own in place
  // meanwhile, which the rename must not replace unseen.
  if (checked) {
    if (auto swapped = swap_in(temporary, target, *checked)) return *swapped;
  }
  if (auto renamed = platform::rename_replacing(temporary, target); !renamed) {
    (void)platform::remove_file(temporary);
    const IoError error = IoError::system(renamed.error());
    if (!exists) return std::unexpected(error);
    if (renamed.error().held_for_a_moment()) return RetryReplace{error};
    return WriteInPlace{error};
  }
  (void)platform::sync_folder(folder_of(target).value_or("."));
  return Done{true};
}

}  // namespace

bool is_symbolic_link(const std::string& path) {
  const auto info = platform::lstat_path(path);
  return info && info->type == platform::FileType::Symlink;
}

std::string write_target(const std::string& path) {
  const auto info = platform::lstat_path(path);
  if (!info || info->type != platform::FileType::Symlink) return path;
  auto resolved = platform::real_path(path);
  return resolved ? *resolved : path;
}

CheckedFile checked_file(const std::string& path) {
  const auto info = platform::lstat_path(path);
  if (!info) return {};
  return {true, info->type, info->device, info->inode, info->size, info->modified_ns};
}

std::expected<bool, IoError> replace_document_bytes(const std::string& target, std::string_view bytes,
                                                    const std::optional<CheckedFile>& checked) {
  for (int attempt = 1;; ++attempt) {
    Attempt result = replace_once(target, bytes, checked);
    if (auto* done = std::get_if<Done>(&result)) return std::move(*done);
    if (auto* in_place = std::get_if<WriteInPlace>(&result))
      return write_in_place(target, bytes, in_place->warning, checked);
    auto& retry = std::get<RetryReplace>(result);
    if (attempt >= SAVE_ATTEMPTS) return write_in_place(target, bytes, retry.error, checked);
    std::this_thread::sleep_for(SAVE_RETRY_WAIT);
  }
}

void remove_leftover_copies(std::string_view path) {
  static std::mutex cleaned_lock;  // rank: a leaf, taken alone
  static std::set<std::string, std::less<>> cleaned;
  const std::string target = write_target(std::string(path));
  {
    std::lock_guard guard(cleaned_lock);
    if (!cleaned.insert(target).second) return;
  }
  const auto folder = folder_of(target);
  if (!folder) return;
  const std::string name(file_name_of(target));
  for (const std::string& entry : platform::folder_entries(*folder)) {
    const auto pid = temporary_copy_pid(entry, name);
    if (!pid) continue;
    const std::string copy = join_path(*folder, entry);
    if (!is_leftover_copy(copy, *pid)) continue;
    if (auto removed = platform::remove_file(copy); removed) {
      log_info(LOG_TARGET, "Removed {}, left by a save that did not finish.", copy);
    }
  }
}

void record_temporary_copies_in(const std::string& record_folder) {
  CopyRecord& record = copy_record();
  std::lock_guard guard(record.lock);
  record.folder = record_folder;
  record.noted.clear();
}

std::size_t remove_recorded_leftover_copies(const std::string& record_folder) {
  std::size_t removed = 0;
  for (const std::string& entry : platform::folder_entries(record_folder)) {
    if (!entry.ends_with(RECORD_ENDING)) continue;
    const auto pid = as_pid(std::string_view(entry).substr(0, entry.size() - RECORD_ENDING.size()));
    // A process that still runs may still write its copies; its notes wait for a later start.
    if (!pid || *pid == platform::process_id() || platform::process_exists(*pid)) continue;
    const std::string record = join_path(record_folder, entry);
    for (const std::string& folder : noted_folders(record)) removed += remove_copies_of(folder, *pid);
    (void)platform::remove_file(record);
  }
  return removed;
}

std::expected<void, IoError> rename_no_replace(std::string_view from, std::string_view to) {
  const std::string source(from);
  const std::string destination(to);
  if (from != to && to_nfc(from) == to_nfc(to)) {
    // Two spellings of one name: on a file system that keeps both as distinct files, the other one is not
    // ours to replace.
    const auto a = platform::lstat_path(source);
    const auto b = platform::lstat_path(destination);
    if (a && b && a->device == b->device && a->inode == b->inode) {
      if (auto renamed = platform::rename_replacing(source, destination); !renamed) {
        return std::unexpected(IoError::system(renamed.error()));
      }
      return {};
    }
  }
  if (auto renamed = platform::rename_without_replacing(source, destination); !renamed) {
    return std::unexpected(IoError::system(renamed.error()));
  }
  return {};
}

}  // namespace mirelpad::core
