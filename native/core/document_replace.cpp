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
#include <vector>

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

// The name of a new temporary copy beside the place's file, in the same folder.
std::string temporary_name(const FilePlace& place) {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  note_copy_folder(place.folder_path);
  return fmt::format(".{}{}{}-{}.tmp", place.name, COPY_MARK, platform::process_id(), n);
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

constexpr std::size_t HASH_PIECE = 1 << 20;

// Whether the file of that name holds the bytes whose hash the check noted; true when no hash was noted.
bool holds_checked_bytes(const FilePlace& place, const std::string& name, const CheckedDisk& checked) {
  const std::optional<std::uint64_t>& hash = checked.hash;
  if (!hash) return true;
  auto file = place.folder.open_for_reading(name);
  if (!file) return false;
  ContentHasher hasher;
  std::vector<char> piece(HASH_PIECE);
  // Never more than the checked length and one byte: a file that grows meanwhile is another text anyway.
  for (std::uint64_t read = 0; read <= checked.file.size;) {
    auto got = file->read_some(piece.data(), piece.size());
    if (!got) return false;
    if (*got == 0) return hasher.finish() == *hash;
    hasher.add(std::string_view(piece.data(), *got));
    read += *got;
  }
  return false;
}

// The same file after an exchange of names: the exchange itself may set its change time, so that one is
// not compared; its bytes are, where its times could not tell.
bool is_checked_file(const FilePlace& place, const std::string& name, const CheckedDisk& checked) {
  CheckedFile now = checked_file(place, name);
  now.changed_ns = checked.file.changed_ns;
  return now == checked.file && holds_checked_bytes(place, name, checked);
}

// Writes into the existing file (or creates it). The file is first extended to the new length, so that a
// full disk fails before any old byte is overwritten.
Done write_in_place(const FilePlace& place, std::string_view bytes, const std::optional<IoError>& warning,
                    const std::optional<CheckedDisk>& checked) {
  // Written into, the file cannot be swapped back: this is the last look before its bytes change.
  if (checked && (checked_file(place) != checked->file || !holds_checked_bytes(place, place.name, *checked)))
    return false;
  if (warning) log_warn(LOG_TARGET, "{}: written in place, the replace failed: {}", place.path, warning->message);
  for (int attempt = 1;; ++attempt) {
    auto attempt_write = [&]() -> std::expected<void, IoError> {
      auto file = place.folder.open_for_writing(place.name);
      if (!file) return std::unexpected(open_error(place.path, file.error()));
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
// program's file (or the checked file with bytes another program wrote into it), put back. None when the
// names cannot be exchanged (the caller then renames, after the last look).
std::optional<Done> swap_in(const FilePlace& place, const std::string& temporary, const CheckedDisk& checked) {
  if (checked_file(place) != checked.file) {
    (void)place.folder.remove(temporary);
    return Done{false};
  }
  if (!checked.file.exists) {
    if (auto renamed = place.folder.rename_without_replacing(temporary, place.name); !renamed) {
      (void)place.folder.remove(temporary);
      if (renamed.error().already_exists()) return Done{false};
      return Done{std::unexpected(IoError::system(renamed.error()))};
    }
    (void)place.folder.sync();
    return Done{true};
  }
  const CheckedFile ours = checked_file(place, temporary);
  // A file system that cannot exchange names (or refuses it here) gets the plain rename, after the look
  // above; whatever stops that rename is reported as it always was.
  if (!place.folder.exchange(temporary, place.name)) return std::nullopt;
  if (is_checked_file(place, temporary, checked)) {
    (void)place.folder.remove(temporary);
    (void)place.folder.sync();
    return Done{true};
  }
  // Another file had taken the checked one's place: it goes back, unless a newer one replaced ours already.
  CheckedFile now = checked_file(place);
  now.changed_ns = ours.changed_ns;
  if (now == ours) (void)place.folder.exchange(temporary, place.name);
  (void)place.folder.remove(temporary);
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

Attempt replace_once(const FilePlace& place, std::string_view bytes, const std::optional<CheckedDisk>& checked) {
  // A link still at the target is never followed from here (it leads nowhere, or it was not there when the
  // file was read): the new file takes the link's place, as it would a missing file's.
  std::optional<platform::FileInfo> target_info;
  if (auto info = place.folder.entry(place.name); info && info->type != platform::FileType::Symlink)
    target_info = *info;
  const bool exists = target_info.has_value();
  if (exists) {
    if (target_info->type == platform::FileType::Directory) return std::unexpected(IoError::system({EISDIR}));
    if (target_info->type != platform::FileType::Regular) return std::unexpected(not_text_error(place.path));
    // Replacing a file the user may not write would bypass its read-only mode.
    if (!place.folder.may_write(place.name)) return std::unexpected(IoError::system({EACCES}));
    // Every hard link must keep seeing the same content.
    if (target_info->links > 1) return WriteInPlace{};
  }

  const std::string temporary = temporary_name(place);
  // The copy of an existing file is readable by its owner only until it has the target's properties, so
  // that a private file's text is never open to others on its way to disk.
  auto file = exists ? place.folder.create_new_file(temporary, 0600)
                     : platform::create_new_document_file(place.folder, temporary);
  if (!file) return WriteInPlace{IoError::system(file.error())};
  auto stored = file->write_all(bytes);
  if (stored) stored = file->sync();
  if (!stored) {
    file = platform::File{};
    (void)place.folder.remove(temporary);
    const IoError error = IoError::system(stored.error());
    if (error.storage_full()) return std::unexpected(error);
    return WriteInPlace{error};
  }
  if (exists) {
    if (auto failed = platform::copy_file_properties(place.path, *target_info, *file)) {
      log_debug(LOG_TARGET, "{}: not every property was kept: {}", place.path, failed->message());
    }
  }
  file = platform::File{};

  // Writing and flushing the copy takes a while: another program may have put a file of its own in place
  // meanwhile, which the rename must not replace unseen.
  if (checked) {
    if (auto swapped = swap_in(place, temporary, *checked)) return *swapped;
  }
  if (auto renamed = place.folder.rename_replacing(temporary, place.name); !renamed) {
    (void)place.folder.remove(temporary);
    const IoError error = IoError::system(renamed.error());
    if (!exists) return std::unexpected(error);
    if (renamed.error().held_for_a_moment()) return RetryReplace{error};
    return WriteInPlace{error};
  }
  (void)place.folder.sync();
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

std::expected<FilePlace, IoError> open_file_place(const std::string& path) {
  FilePlace place{{}, folder_of(path).value_or("."), std::string(file_name_of(path)), path};
  auto folder = platform::open_folder(place.folder_path);
  if (!folder) return std::unexpected(IoError::system(folder.error()));
  place.folder = std::move(*folder);
  return place;
}

std::optional<FolderId> place_folder_id(const FilePlace& place) {
  const auto info = place.folder.info();
  if (!info) return std::nullopt;
  return FolderId{info->device, info->inode};
}

CheckedFile checked_file(const FilePlace& place, const std::string& name) {
  const auto info = place.folder.entry(name);
  if (!info) return {};
  return {true, info->type, info->device, info->inode, info->size, info->modified_ns, info->changed_ns};
}

CheckedFile checked_file(const FilePlace& place) { return checked_file(place, place.name); }

bool times_tell_rewrites(const CheckedFile& checked, std::int64_t looked_at_ns, std::int64_t tick_ns) {
  if (!checked.exists) return true;
  // A time in the future (another clock, or one set forward) tells nothing either.
  return std::max(checked.modified_ns, checked.changed_ns) < looked_at_ns - tick_ns;
}

std::int64_t time_tick_of(const FilePlace& place, const CheckedFile& checked) {
  constexpr std::int64_t SECOND_NS = 1'000'000'000;
  // The change time is the system's own: whole seconds there mean a file system that keeps no finer times.
  if (checked.changed_ns % SECOND_NS == 0 || platform::is_network_file_system(place.folder_path)) return COARSE_TICK_NS;
  return FINE_TICK_NS;
}

namespace {
constexpr std::size_t HASH_BLOCK = 128 << 10;
}  // namespace

void ContentHasher::fold(std::string_view block) {
  hash_ = (hash_ ^ std::hash<std::string_view>{}(block)) * 0x100000001b3ULL;
  length_ += block.size();
}

void ContentHasher::add(std::string_view bytes) {
  if (!pending_.empty()) {
    const std::size_t taken = std::min(bytes.size(), HASH_BLOCK - pending_.size());
    pending_.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (pending_.size() < HASH_BLOCK) return;
    fold(pending_);
    pending_.clear();
  }
  for (; bytes.size() >= HASH_BLOCK; bytes.remove_prefix(HASH_BLOCK)) fold(bytes.substr(0, HASH_BLOCK));
  pending_.assign(bytes);
}

std::uint64_t ContentHasher::finish() {
  fold(pending_);
  pending_.clear();
  return hash_ ^ length_;
}

std::uint64_t content_hash(std::string_view bytes) {
  ContentHasher hasher;
  hasher.add(bytes);
  return hasher.finish();
}

std::expected<bool, IoError> replace_document_bytes(const FilePlace& place, std::string_view bytes,
                                                    const std::optional<CheckedDisk>& checked) {
  for (int attempt = 1;; ++attempt) {
    Attempt result = replace_once(place, bytes, checked);
    if (auto* done = std::get_if<Done>(&result)) return std::move(*done);
    if (auto* in_place = std::get_if<WriteInPlace>(&result))
      return write_in_place(place, bytes, in_place->warning, checked);
    auto& retry = std::get<RetryReplace>(result);
    if (attempt >= SAVE_ATTEMPTS) return write_in_place(place, bytes, retry.error, checked);
    std::this_thread::sleep_for(SAVE_RETRY_WAIT);
  }
}

std::expected<bool, IoError> replace_document_bytes(const std::string& target, std::string_view bytes) {
  auto place = open_file_place(target);
  if (!place) return std::unexpected(std::move(place.error()));
  return replace_document_bytes(*place, bytes);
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
