#include "core/document_file.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <condition_variable>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/guard.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/file_types.hpp"
#include "core/paths.hpp"
#include "core/sync.hpp"
#include "core/tabs.hpp"
#include "core/utf8_scan.hpp"
#include "core/utf8_text.hpp"
#include "platform/local_socket.hpp"
#include "platform/locale.hpp"

namespace mirelpad::core {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view LOG_TARGET = "mirelpad_core::document_file";
constexpr std::string_view TOO_LARGE_KEY = "native.shell.x_is_y_mb";
constexpr std::string_view NOT_TEXT_KEY = "native.shell.x_is_not_a_text_file";
constexpr int READ_ATTEMPTS = 10;
constexpr auto READ_RETRY_WAIT = 50ms;
constexpr int SAVE_ATTEMPTS = 20;
constexpr auto SAVE_RETRY_WAIT = 10ms;
constexpr int IN_PLACE_ATTEMPTS = 10;
constexpr auto IN_PLACE_RETRY_WAIT = 50ms;

// ---- refusals and errors ----

std::string refused_name(std::string_view path) {
  const std::string_view name = file_name_of(path);
  return std::string(name.empty() ? path : name);
}

IoError too_large(std::string_view path, std::uint64_t bytes) {
  const std::uint64_t mb = bytes / 1'048'576 + (bytes % 1'048'576 != 0 ? 1 : 0);
  return IoError::refused(Refused{true, refused_name(path), mb});
}

IoError not_text(std::string_view path) { return IoError::refused(Refused{false, refused_name(path), 0}); }

IoError from_sys(std::string_view path, const platform::SysError& error) {
  if (error.code == platform::NOT_REGULAR_FILE) return not_text(path);
  return IoError::system(error);
}

I18nParams refusal_params(const Refused& refused) {
  I18nParams params{{"name", refused.name}};
  if (refused.too_large) params.emplace_back("size", std::to_string(refused.size_mb));
  return params;
}

// ---- UTF-8 ----

// Length of the valid UTF-8 sequence at p (lead byte not ASCII), or 0.
std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  const Utf8Step step = utf8_step(p, end);
  return step.well_formed ? step.length : 0;
}

// Calls visit(code point) for each character; an invalid byte counts as U+FFFD.
template <class Visit>
void for_each_code_point(std::string_view text, Visit visit) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      visit(static_cast<char32_t>(*p++));
      continue;
    }
    const std::size_t length = sequence_length(p, end);
    if (length == 0) {
      visit(U'\uFFFD');
      ++p;
      continue;
    }
    char32_t c = length == 2 ? (p[0] & 0x1F) : length == 3 ? (p[0] & 0x0F) : (p[0] & 0x07);
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (p[i] & 0x3F);
    visit(c);
    p += length;
  }
}

// ---- UTF-16 ----

std::optional<std::string> decode_utf16(std::string_view bytes, bool little_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> char16_t {
    return little_endian ? static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8))
                         : static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units) return std::nullopt;
      const char16_t low = unit(i + 1);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

void append_utf16(std::string& out, char16_t unit, bool little_endian) {
  const char low = static_cast<char>(unit & 0xFF);
  const char high = static_cast<char>(unit >> 8);
  if (little_endian) {
    out.push_back(low);
    out.push_back(high);
  } else {
    out.push_back(high);
    out.push_back(low);
  }
}

std::string encode_utf16(std::string_view text, bool little_endian, bool bom) {
  std::string out;
  out.reserve(text.size() * 2 + 2);
  if (bom) append_utf16(out, 0xFEFF, little_endian);
  for_each_code_point(text, [&](char32_t c) {
    if (c >= 0x10000) {
      append_utf16(out, static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)), little_endian);
      append_utf16(out, static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)), little_endian);
    } else {
      append_utf16(out, static_cast<char16_t>(c), little_endian);
    }
  });
  return out;
}

// ---- legacy code pages ----

struct CodePage {
  int number;
  std::string_view label;
  const char* converter;  // the ICU converter that matches the Windows code page
};

constexpr CodePage CODE_PAGES[] = {
    {874, "windows-874", "windows-874-2000"},  {932, "shift_jis", "ibm-943_P15A-2003"},
    {936, "gbk", "windows-936-2000"},          {949, "euc-kr", "windows-949-2000"},
    {950, "big5", "windows-950-2000"},         {1250, "windows-1250", "windows-1250"},
    {1251, "windows-1251", "windows-1251"},    {1252, "windows-1252", "windows-1252"},
    {1253, "windows-1253", "windows-1253"},    {1254, "windows-1254", "windows-1254"},
    {1255, "windows-1255", "windows-1255"},    {1256, "windows-1256", "windows-1256"},
    {1257, "windows-1257", "windows-1257"},    {1258, "windows-1258", "windows-1258"},
};
constexpr std::string_view DEFAULT_CODE_PAGE = "windows-1252";

const CodePage* find_code_page(std::string_view label) {
  for (const CodePage& page : CODE_PAGES) {
    if (equals_ignore_ascii_case(page.label, label)) return &page;
  }
  return nullptr;
}

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// A label the converter does not know falls back to windows-1252.
Converter open_converter(std::string_view label) {
  const CodePage* page = find_code_page(label);
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(page != nullptr ? page->converter : "windows-1252", &status));
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    converter.reset(ucnv_open("windows-1252", &status));
  }
  return U_FAILURE(status) ? nullptr : std::move(converter);
}

// Malformed sequences become the converter's substitute character.
std::string decode_legacy(std::string_view label, std::string_view bytes) {
  Converter converter = open_converter(label);
  if (!converter) return std::string(bytes);
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(), status);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// None when the text holds a character the code page cannot represent.
std::optional<std::string> encode_legacy(std::string_view label, std::string_view text) {
  Converter converter = open_converter(label);
  if (!converter) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFallback(converter.get(), false);
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const int32_t needed = ucnv_fromUChars(converter.get(), nullptr, 0, source.getBuffer(), source.length(), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::string out(static_cast<std::size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  ucnv_reset(converter.get());
  ucnv_fromUChars(converter.get(), out.data(), needed, source.getBuffer(), source.length(), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  return out;
}

// ---- reading ----

// CR LF pairs against LFs without a CR before them; lone CRs do not count.
bool crlf_outnumbers_lf(std::string_view text) {
  std::size_t pairs = 0;
  std::size_t lone = 0;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    if (at > 0 && text[at - 1] == '\r') {
      ++pairs;
    } else {
      ++lone;
    }
  }
  return pairs > lone;
}


constexpr std::size_t READ_CHUNK = 1 << 20;

// A file's bytes and, unless they begin with a UTF-16 mark, what a scan of them as UTF-8 found.
struct FileBytes {
  std::string bytes;
  std::optional<ScanResult> scan;
};

bool has_utf16_mark(std::string_view bytes) { return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"); }

// What the reader has filled, handed to a thread that scans behind it.
struct ScanBehind {
  std::mutex lock;  // rank: a leaf, taken alone
  std::condition_variable changed;
  const char* data = nullptr;
  std::size_t arrived = 0;
  bool last = false;
  bool done = false;
  Utf8Scanner scanner;
};

void scan_behind(const std::shared_ptr<ScanBehind>& share) {
  std::unique_lock guard(share->lock);
  std::size_t seen = 0;
  while (true) {
    share->changed.wait(guard, [&] { return share->arrived != seen || share->last; });
    if (share->arrived == seen) break;
    const std::size_t now = share->arrived;
    guard.unlock();
    share->scanner.advance(std::string_view(share->data, now));
    guard.lock();
    seen = now;
  }
  share->done = true;
  guard.unlock();
  share->changed.notify_all();
}

// Scans a large file's bytes on a thread of its own while they are read, so that the scan costs no time of
// its own; a smaller file, or one whose thread cannot start, is scanned by the reader a chunk at a time.
class ReadScan {
 public:
  ReadScan(char* data, std::size_t size) : share_(std::make_shared<ScanBehind>()) {
    share_->data = data;
    if (size < SCAN_BEHIND_BYTES) return;
    behind_ = spawn_named_thread("mirelpad-scan", [share = share_] { scan_behind(share); });
  }
  ReadScan(const ReadScan&) = delete;
  ReadScan& operator=(const ReadScan&) = delete;
  ~ReadScan() { wait(); }

  void arrived(std::size_t filled) {
    if (!behind_) {
      share_->scanner.advance(std::string_view(share_->data, filled));
      return;
    }
    {
      std::lock_guard guard(share_->lock);
      share_->arrived = filled;
    }
    share_->changed.notify_all();
  }

  // The scanner, once it has scanned all that arrived.
  Utf8Scanner& wait() {
    if (behind_) {
      std::unique_lock guard(share_->lock);
      share_->last = true;
      share_->changed.notify_all();
      share_->changed.wait(guard, [&] { return share_->done; });
      behind_ = false;
    }
    return share_->scanner;
  }

 private:
  static constexpr std::size_t SCAN_BEHIND_BYTES = 8 << 20;
  std::shared_ptr<ScanBehind> share_;
  bool behind_ = false;
};

// The bytes are scanned as they arrive, while they are still in the cache.
std::expected<FileBytes, IoError> read_bytes_once(const std::string& path) {
  auto file = platform::open_for_reading(path);
  if (!file) return std::unexpected(from_sys(path, file.error()));
  const auto info = file->info();
  if (!info) return std::unexpected(IoError::system(info.error()));
  if (info->size > MAX_DOCUMENT_BYTES) return std::unexpected(too_large(path, info->size));
  FileBytes read;
  Utf8Scanner scanner;
  bool scanning = true;
  std::optional<platform::SysError> failure;
  read.bytes.resize_and_overwrite(static_cast<std::size_t>(info->size), [&](char* data, std::size_t size) {
    ReadScan scan(data, size);
    std::size_t filled = 0;
    while (filled < size) {
      auto got = file->read_some(data + filled, std::min(READ_CHUNK, size - filled));
      if (!got) {
        failure = got.error();
        break;
      }
      if (*got == 0) break;
      if (filled == 0) scanning = !has_utf16_mark(std::string_view(data, *got));
      filled += *got;
      if (scanning) scan.arrived(filled);
    }
    scanner = scan.wait();
    return filled;
  });
  if (failure) return std::unexpected(IoError::system(*failure));
  if (read.bytes.size() == info->size) {
    // The file may have grown past its reported size: read on, never past the limit.
    auto rest = file->read_up_to(0, MAX_DOCUMENT_BYTES + 1 - read.bytes.size());
    if (!rest) return std::unexpected(IoError::system(rest.error()));
    read.bytes.append(*rest);
    if (read.bytes.size() > MAX_DOCUMENT_BYTES) return std::unexpected(too_large(path, read.bytes.size()));
    if (info->size == 0) scanning = !has_utf16_mark(read.bytes);
  }
  if (scanning) read.scan = scanner.finish(read.bytes);
  return read;
}

bool held_for_a_moment(const IoError& error) {
  return !error.refusal && platform::SysError{error.code}.held_for_a_moment();
}

std::expected<FileBytes, IoError> read_bytes(const std::string& path) {
  for (int attempt = 1;; ++attempt) {
    auto bytes = read_bytes_once(path);
    if (bytes || !held_for_a_moment(bytes.error()) || attempt >= READ_ATTEMPTS) return bytes;
    std::this_thread::sleep_for(READ_RETRY_WAIT);
  }
}

bool has_zero(std::string_view bytes) { return std::memchr(bytes.data(), 0, bytes.size()) != nullptr; }

// The scan is of all the bytes (a UTF-8 mark is itself well-formed), none for UTF-16; `cr_known` says
// whether the text is the scanned bytes, so that the scan's CR answer holds for it.
std::expected<DocumentText, IoError> decode(std::string bytes, std::string_view path, const std::optional<ScanResult>& scan,
                                            bool& cr_known) {
  DocumentText document;
  const std::string_view view(bytes);
  cr_known = false;
  if (scan && view.starts_with("\xEF\xBB\xBF")) {
    if (scan->scan != Utf8Scan::Valid) return std::unexpected(not_text(path));
    document.bom = true;
    bytes.erase(0, 3);
    document.text = std::move(bytes);
    cr_known = true;
  } else if (!scan) {
    const bool little_endian = view[0] == '\xFF';
    auto text = decode_utf16(view.substr(2), little_endian);
    if (!text) return std::unexpected(not_text(path));
    document.encoding.kind = little_endian ? EncodingKind::Utf16Le : EncodingKind::Utf16Be;
    document.bom = true;
    document.text = std::move(*text);
  } else {
    if (scan->scan == Utf8Scan::HasZero) return std::unexpected(not_text(path));
    if (scan->scan == Utf8Scan::Valid) {
      document.text = std::move(bytes);
      cr_known = true;
    } else {
      if (has_zero(view)) return std::unexpected(not_text(path));
      const std::string label = system_code_page();
      document.text = decode_legacy(label, view);
      document.encoding = TextEncoding::legacy(label);
    }
  }
  return document;
}

bool is_table_file(std::string_view path) {
  const auto type = file_type_of(path);
  return type && type->kind == FileKind::Table;
}

std::expected<DocumentText, IoError> decode_scanned(FileBytes read, std::string_view path) {
  bool cr_known = false;
  const bool has_cr = read.scan && read.scan->has_cr;
  auto document = decode(std::move(read.bytes), path, read.scan, cr_known);
  if (!document) return document;
  // Most files hold no CR at all: then there is nothing to count or to change.
  if (cr_known ? has_cr : document->text.find('\r') != std::string::npos) {
    std::optional<TableLineBreaks> kept;
    if (is_table_file(path)) {
      TableBreaksRead breaks = read_table_line_breaks(document->text);
      document->crlf = breaks.crlf;
      kept = std::move(breaks.kept);
    } else {
      document->crlf = crlf_outnumbers_lf(document->text);
    }
    document->text = normalize_newlines(std::move(document->text));
    if (kept) {
      kept->text = document->text;
      document->table_breaks = KeptLineBreaks(std::move(*kept));
    }
  }
  return document;
}

// ---- writing ----

std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// The bytes to write: a view of the text itself when it needs no change, else an encoded copy.
struct Encoded {
  std::string owned;
  std::string_view bytes;
  TextForm form;
};

Encoded encode(std::string_view lines, TextForm form) {
  Encoded encoded{{}, lines, form};
  switch (form.encoding.kind) {
    case EncodingKind::Legacy:
      if (auto bytes = encode_legacy(form.encoding.code_page, lines)) {
        encoded.owned = std::move(*bytes);
      } else {
        // The code page cannot hold the text: it is kept whole as UTF-8 without mark.
        encoded.form = TextForm{TextEncoding::utf8(), false, form.crlf, form.table_breaks};
        return encoded;
      }
      break;
    case EncodingKind::Utf8:
      if (!form.bom) return encoded;
      encoded.owned.reserve(lines.size() + 3);
      encoded.owned.append("\xEF\xBB\xBF").append(lines);
      break;
    case EncodingKind::Utf16Le:
    case EncodingKind::Utf16Be:
      encoded.owned = encode_utf16(lines, form.encoding.kind == EncodingKind::Utf16Le, form.bom);
      break;
  }
  encoded.bytes = encoded.owned;
  return encoded;
}

// When this process began (close enough: when the program's statics were made); a temporary copy older
// than that cannot belong to one of our saves.
const std::int64_t PROCESS_START_NS =
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();

// The process id in "." + name + ".mp-" + pid + "-" + counter + ".tmp", or none when the entry is not
// exactly one of our temporary names for that file name.
std::optional<std::uint32_t> temporary_copy_pid(std::string_view entry, std::string_view file_name) {
  const std::string prefix = fmt::format(".{}.mp-", file_name);
  if (!entry.starts_with(prefix) || !entry.ends_with(".tmp")) return std::nullopt;
  std::string_view rest = entry.substr(prefix.size(), entry.size() - prefix.size() - 4);
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
  const auto all_digits = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!all_digits(rest.substr(0, dash)) || !all_digits(rest.substr(dash + 1))) return std::nullopt;
  std::uint32_t pid = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
  if (error != std::errc() || end != rest.data() + dash) return std::nullopt;
  return pid;
}

bool is_leftover_copy(const std::string& path, std::uint32_t pid) {
  const auto info = platform::lstat_path(path);
  return info && info->type == platform::FileType::Regular && info->links == 1 && info->uid == platform::current_uid() &&
         info->modified_ns < PROCESS_START_NS && pid != platform::process_id() && !platform::process_exists(pid);
}

std::string temporary_path_beside(const std::string& target) {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  return join_path(folder_of(target).value_or("."), fmt::format(".{}.mp-{}-{}.tmp", file_name_of(target), platform::process_id(), n));
}

// A link is written through to the file it leads to; one that leads nowhere is replaced like a file.
std::string write_target(const std::string& path) {
  const auto info = platform::lstat_path(path);
  if (!info || info->type != platform::FileType::Symlink) return path;
  auto resolved = platform::real_path(path);
  return resolved ? *resolved : path;
}

// Writes into the existing file (or creates it). The file is first extended to the new length, so that a
// full disk fails before any old byte is overwritten.
WriteOutcome write_in_place(const std::string& target, std::string_view bytes, const std::optional<IoError>& warning) {
  if (warning) log_warn(LOG_TARGET, "{}: written in place, the replace failed: {}", target, warning->message);
  for (int attempt = 1;; ++attempt) {
    auto attempt_write = [&]() -> std::expected<void, IoError> {
      auto file = platform::open_for_writing(target);
      if (!file) return std::unexpected(from_sys(target, file.error()));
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
    if (written) return write_outcome::Written{};
    if (!held_for_a_moment(written.error()) || attempt >= IN_PLACE_ATTEMPTS) return write_outcome::Failed{written.error()};
    std::this_thread::sleep_for(IN_PLACE_RETRY_WAIT);
  }
}

// One attempt of the replacement. Done: the outcome; Retry: the rename was refused for a moment; InPlace:
// fall back to writing into the file, with the error that made it necessary (none: without a warning).
struct RetryReplace {
  IoError error;
};
struct WriteInPlace {
  std::optional<IoError> warning;
};
using Attempt = std::variant<WriteOutcome, RetryReplace, WriteInPlace>;

Attempt replace_once(const std::string& target, std::string_view bytes) {
  const auto target_info = platform::stat_path(target);
  const bool exists = target_info.has_value();
  if (exists) {
    if (target_info->type == platform::FileType::Directory) return write_outcome::Failed{IoError::system({EISDIR})};
    if (target_info->type != platform::FileType::Regular) return write_outcome::Failed{not_text(target)};
    // Replacing a file the user may not write would bypass its read-only mode.
    if (!platform::may_write(target)) return write_outcome::Failed{IoError::system({EACCES})};
    // Every hard link must keep seeing the same content.
    if (target_info->links > 1) return WriteInPlace{};
  }

  const std::string temporary = temporary_path_beside(target);
  // The copy of an existing file is readable by its owner only until it has the target's properties, so
  // that a private file's text is never open to others on its way to disk.
  auto file = platform::create_new_file(temporary, exists ? 0600 : 0666);
  if (!file) return WriteInPlace{IoError::system(file.error())};
  auto stored = file->write_all(bytes);
  if (stored) stored = file->sync();
  if (!stored) {
    file = platform::File{};
    (void)platform::remove_file(temporary);
    const IoError error = IoError::system(stored.error());
    if (error.storage_full()) return write_outcome::Failed{error};
    return WriteInPlace{error};
  }
  if (exists) {
    if (auto failed = platform::copy_file_properties(target, *target_info, *file)) {
      log_debug(LOG_TARGET, "{}: not every property was kept: {}", target, failed->message());
    }
  }
  file = platform::File{};

  if (auto renamed = platform::rename_replacing(temporary, target); !renamed) {
    (void)platform::remove_file(temporary);
    const IoError error = IoError::system(renamed.error());
    if (!exists) return write_outcome::Failed{error};
    if (renamed.error().held_for_a_moment()) return RetryReplace{error};
    return WriteInPlace{error};
  }
  (void)platform::sync_folder(folder_of(target).value_or("."));
  return write_outcome::Written{};
}

WriteOutcome write_bytes(const std::string& target, std::string_view bytes) {
  for (int attempt = 1;; ++attempt) {
    Attempt result = replace_once(target, bytes);
    if (auto* done = std::get_if<WriteOutcome>(&result)) return std::move(*done);
    if (auto* in_place = std::get_if<WriteInPlace>(&result)) return write_in_place(target, bytes, in_place->warning);
    auto& retry = std::get<RetryReplace>(result);
    if (attempt >= SAVE_ATTEMPTS) return write_in_place(target, bytes, retry.error);
    std::this_thread::sleep_for(SAVE_RETRY_WAIT);
  }
}

const SharedText* optional_text(const std::optional<SharedText>& text) { return text ? &*text : nullptr; }

// Whether the document reader gives this text back unchanged from its own bytes: UTF-8 without a zero
// byte or a CR, beginning with neither a byte-order mark nor a UTF-16 one.
bool reads_back_as_itself(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF") || text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return false;
  const ScanResult scan = scan_utf8(text);
  return scan.scan == Utf8Scan::Valid && !scan.has_cr;
}

// Which of the texts the file holds, byte for byte, told by comparing as it is read in small pieces, with
// no copy of the whole file: bit i for texts[i]. Only a text that the reader would give back as it is
// counts (reads_back_as_itself), so a match means exactly what reading and decoding the file would find.
// None when the file cannot be compared so (it cannot be opened, or is over the size limit); an empty
// mask when it holds none of them. Either way the caller then reads the file as usual.
std::optional<unsigned> file_holds(const std::string& path, std::initializer_list<const SharedText*> texts) {
  auto file = platform::open_for_reading(path);
  if (!file) return std::nullopt;
  const auto info = file->info();
  if (!info || info->type != platform::FileType::Regular || info->size > MAX_DOCUMENT_BYTES) return std::nullopt;
  unsigned candidates = 0;
  std::vector<std::string_view> views;
  for (const SharedText* text : texts) {
    if (text && text->size() == info->size) candidates |= 1u << views.size();
    views.emplace_back(text ? std::string_view(*text) : std::string_view());
  }
  constexpr std::size_t PIECE = 128 << 10;
  std::vector<char> piece(PIECE);
  std::uint64_t at = 0;
  while (candidates != 0) {
    auto got = file->read_some(piece.data(), piece.size());
    if (!got) return std::nullopt;
    const std::string_view bytes(piece.data(), *got);
    if (bytes.empty()) break;
    for (std::size_t i = 0; i < views.size(); ++i) {
      if ((candidates & (1u << i)) && (at + bytes.size() > views[i].size() || views[i].substr(at, bytes.size()) != bytes)) {
        candidates &= ~(1u << i);
      }
    }
    at += bytes.size();
  }
  if (at != info->size) return 0u;
  for (std::size_t i = 0; i < views.size(); ++i) {
    if ((candidates & (1u << i)) && !reads_back_as_itself(views[i])) candidates &= ~(1u << i);
  }
  return candidates;
}

// What the disk check decides: go on with the write, or this outcome.
std::optional<WriteOutcome> check_disk(const WriteRequest& request, const SharedText& text) {
  auto refused_or_write = [&](const IoError& error) -> std::optional<WriteOutcome> {
    if (refusal_still_applies(request.known_size, request.path, error)) return write_outcome::ReadRefused{error};
    return std::nullopt;
  };
  switch (request.mode) {
    case WriteMode::CheckDisk: {
      const auto info = platform::stat_path(request.path);
      if (!info || info->type == platform::FileType::Directory) return std::nullopt;
      const auto held = file_holds(request.path, {&text, optional_text(request.written_text), optional_text(request.disk_text)});
      if (held && (*held & 1u)) return write_outcome::Unchanged{};
      if (held && *held != 0) return std::nullopt;
      auto disk = read_document_file(request.path);
      if (!disk) return refused_or_write(disk.error());
      if (disk->text == text) return write_outcome::Unchanged{};
      if (disk->text != request.written_text && disk->text != request.disk_text) {
        return write_outcome::Changed{std::move(*disk)};
      }
      return std::nullopt;
    }
    case WriteMode::RecreateOnly:
      if (platform::stat_path(request.path)) return write_outcome::Unchanged{};
      return std::nullopt;
    case WriteMode::CheckedEdit: {
      const auto held = file_holds(request.path, {optional_text(request.written_text), optional_text(request.disk_text), &text});
      if (held && *held != 0) return std::nullopt;
      auto disk = read_document_file(request.path);
      if (!disk) return refused_or_write(disk.error());
      if (disk->text == request.written_text || disk->text == request.disk_text || disk->text == text) return std::nullopt;
      return write_outcome::Changed{std::move(*disk)};
    }
    case WriteMode::Always:
    case WriteMode::Queued:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// ---- public: errors ----

IoError IoError::system(const platform::SysError& error) { return IoError{error.code, error.message(), std::nullopt}; }

IoError IoError::refused(Refused refusal) {
  std::string message = refusal_text(refusal);
  return IoError{0, std::move(message), std::move(refusal)};
}

bool IoError::not_found() const { return !refusal && platform::SysError{code}.not_found(); }
bool IoError::storage_full() const { return !refusal && platform::SysError{code}.storage_full(); }
bool IoError::already_exists() const { return !refusal && platform::SysError{code}.already_exists(); }

std::string refusal_text(const Refused& refused) {
  return fill_placeholders(translate(Language::English, refused.too_large ? TOO_LARGE_KEY : NOT_TEXT_KEY),
                           refusal_params(refused));
}

ApiError describe_file_error(const IoError& error) {
  if (error.refusal) {
    ApiError described =
        localized_error(error.refusal->too_large ? TOO_LARGE_KEY : NOT_TEXT_KEY, refusal_params(*error.refusal));
    described.kind = error.refusal->too_large ? ApiErrorKind::FileTooLarge : ApiErrorKind::FileNotText;
    return described;
  }
  std::string_view message = error.message;
  // A text that ends in the system's error number ("... (os error 2)") is shown without it.
  if (message.ends_with(')')) {
    if (const auto open = message.rfind(" (os error "); open != std::string_view::npos) message = message.substr(0, open);
  }
  return ApiError::plain(std::string(message));
}

ApiError device_path_error(std::string_view path) { return localized_error(DEVICE_PATH_KEY, {{"path", std::string(path)}}); }

std::optional<Refused> refusal_in(const IoError& error) { return error.refusal; }

bool refusal_still_applies(std::optional<std::uint64_t> known_size, std::string_view path, const IoError& error) {
  if (!error.refusal) return false;
  if (error.refusal->too_large && known_size) {
    const auto length = file_length(path);
    return !length || *length != *known_size;
  }
  return true;
}

std::optional<std::uint64_t> file_length(std::string_view path) {
  const auto info = platform::stat_path(std::string(path));
  if (!info) return std::nullopt;
  return info->size;
}

std::string normalize_newlines(std::string text) {
  auto cr = text.find('\r');
  if (cr == std::string::npos) return text;
  std::size_t out = cr;
  for (std::size_t in = cr; in < text.size(); ++in) {
    if (text[in] == '\r') {
      text[out++] = '\n';
      if (in + 1 < text.size() && text[in + 1] == '\n') ++in;
    } else {
      text[out++] = text[in];
    }
  }
  text.resize(out);
  return text;
}

SharedText normalized_text(SharedText text) {
  if (text.str().find('\r') == std::string::npos) return text;
  return normalize_newlines(text.str());
}

// ---- public: code pages ----

std::string_view code_page_for_locale(std::string_view locale) {
  const std::string_view language = locale.substr(0, locale.find_first_of("_.@-"));
  std::string_view region;
  if (const auto underscore = locale.find('_'); underscore != std::string_view::npos) {
    region = locale.substr(underscore + 1);
    region = region.substr(0, region.find_first_of(".@"));
  }
  auto is = [&](std::initializer_list<std::string_view> languages) {
    return std::any_of(languages.begin(), languages.end(), [&](std::string_view l) { return equals_ignore_ascii_case(l, language); });
  };
  if (is({"ja"})) return "shift_jis";
  if (is({"zh"})) {
    const bool traditional = equals_ignore_ascii_case(region, "TW") || equals_ignore_ascii_case(region, "HK");
    return traditional ? "big5" : "gbk";
  }
  if (is({"ko"})) return "euc-kr";
  if (is({"th"})) return "windows-874";
  if (is({"ru", "uk", "bg", "sr"})) return "windows-1251";
  if (is({"cs", "pl", "hu", "sk", "sl", "hr", "ro"})) return "windows-1250";
  if (is({"el"})) return "windows-1253";
  if (is({"tr"})) return "windows-1254";
  if (is({"he"})) return "windows-1255";
  if (is({"ar", "fa"})) return "windows-1256";
  if (is({"lt", "lv", "et"})) return "windows-1257";
  if (is({"vi"})) return "windows-1258";
  return DEFAULT_CODE_PAGE;
}

std::string_view code_page_for_override(std::string_view value) {
  if (const CodePage* page = find_code_page(value)) return page->label;
  for (const CodePage& page : CODE_PAGES) {
    if (value == std::to_string(page.number)) return page.label;
  }
  return DEFAULT_CODE_PAGE;
}

std::string system_code_page() {
  if (auto chosen = platform::code_page_override()) return std::string(code_page_for_override(*chosen));
  return std::string(code_page_for_locale(platform::text_locale().value_or("")));
}

// ---- public: reading ----

std::expected<DocumentText, IoError> decode_document_bytes(std::string bytes, std::string_view path) {
  FileBytes read{std::move(bytes), std::nullopt};
  if (!has_utf16_mark(read.bytes)) read.scan = scan_utf8(read.bytes);
  return decode_scanned(std::move(read), path);
}

std::expected<DocumentText, IoError> read_document_file(std::string_view path) {
  const std::string owned(path);
  auto read = read_bytes(owned);
  if (!read) return std::unexpected(std::move(read.error()));
  return decode_scanned(std::move(*read), path);
}

// ---- public: writing ----

WriteRequest fill_write_request(ShellTab& tab, std::string path, SharedText text, TextForm form, WriteMode mode,
                                std::optional<std::uint64_t> seq) {
  text = normalized_text(std::move(text));
  tab.pending_text = text;
  // Only the checks against the disk compare with the texts the tab knows.
  const bool compares = mode == WriteMode::CheckDisk || mode == WriteMode::CheckedEdit;
  return WriteRequest{seq, tab.known_size, std::move(form), std::move(path), std::move(text),
                      compares ? tab.written_text : std::nullopt, compares ? tab.disk_text : std::nullopt, mode};
}

std::expected<WriteRequest, WriteRequestRefusal> make_write_request(ShellTab& tab, SharedText text, bool stale_check,
                                                                    std::uint64_t version) {
  if (!tab.path) return std::unexpected(WriteRequestRefusal::NoPath);
  if (stale_check && version < tab.disk_version) return std::unexpected(WriteRequestRefusal::Stale);
  text = normalized_text(std::move(text));
  const WriteMode mode = !tab.deleted_on_disk && tab.written_text == text ? WriteMode::RecreateOnly : WriteMode::CheckDisk;
  return fill_write_request(tab, *tab.path, std::move(text), tab.form, mode, std::nullopt);
}

WriteRequest make_write_request_for_text(ShellTab& tab, std::string path, SharedText text, TextForm form) {
  return fill_write_request(tab, std::move(path), std::move(text), std::move(form), WriteMode::Always,
                            std::nullopt);
}

WriteOutcome write_document_file(const WriteRequest& request) {
  // The request's text has LF line breaks (fill_write_request makes sure), so it is written from the
  // request itself; copies are made only where bytes change.
  const std::string_view text = request.text;
  if (leads_to_device_path(request.path)) return write_outcome::Failed{IoError{0, device_path_error(request.path).message, {}}};
  if (auto decided = check_disk(request, request.text)) return std::move(*decided);
  std::string lines;
  TextForm form = request.form;
  if (const TableLineBreaks* kept = form.table_breaks.get()) {
    TableLineBreaks next;
    lines = table_text_with_endings(request.text, form.crlf, *kept, next);
    form.table_breaks = KeptLineBreaks(std::move(next));
  } else if (form.crlf) {
    lines = with_crlf(text);
  }
  const bool changed = form.crlf || form.table_breaks;
  Encoded encoded = encode(changed ? std::string_view(lines) : text, form);
  const std::string target = write_target(request.path);
  remove_leftover_copies(target);
  WriteOutcome outcome = write_bytes(target, encoded.bytes);
  if (auto* written = std::get_if<write_outcome::Written>(&outcome)) {
    written->form = encoded.form;
    written->length = file_length(target);
  }
  return outcome;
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

void set_disk_text(ShellTab& tab, DocumentText disk) {
  tab.form = disk.form();
  tab.length = utf16_length(disk.text);
  tab.disk_text = std::move(disk.text);
  tab.disk_text_is_newest = true;
  tab.written_text.reset();
}

DiskChange record_disk_change(ShellTab& tab, const DocumentText& disk) {
  tab.form = disk.form();
  tab.disk_text = disk.text;
  tab.disk_text_is_newest = true;
  tab.length = utf16_length(disk.text);
  tab.disk_version += 1;
  return DiskChange{tab.id, tab.disk_version, disk.text};
}

WriteReport apply_write_result(ShellTab& tab, const WriteRequest& request, const WriteOutcome& outcome) {
  if (tab.pending_text == request.text) tab.pending_text.reset();
  if (request.mode != WriteMode::Always && tab.path != request.path) return write_report::Dropped{};

  auto failed = [&](const IoError& error) -> WriteReport {
    tab.write_counter += 1;
    tab.unwritten_text = request.text;
    tab.last_write_error = describe_file_error(error);
    tab.failed_seq = request.seq;
    std::optional<int> os_code;
    if (!error.refusal && error.code > 0) os_code = error.code;
    return write_report::Failed{request.path, tab.last_write_error->message, os_code, request.seq};
  };
  return std::visit(
      [&](const auto& result) -> WriteReport {
        using Result = std::decay_t<decltype(result)>;
        if constexpr (std::is_same_v<Result, write_outcome::Written>) {
          tab.write_counter += 1;
          tab.form = result.form;
          tab.known_size = result.length;
          tab.written_text = request.text;
          tab.disk_text_is_newest = false;
          tab.unwritten_text.reset();
          tab.last_write_error.reset();
          tab.failed_seq.reset();
          tab.deleted_on_disk = false;
          if (request.seq) tab.written_seq = request.seq;
          return write_report::Written{request.seq};
        } else if constexpr (std::is_same_v<Result, write_outcome::Failed> ||
                             std::is_same_v<Result, write_outcome::ReadRefused>) {
          return failed(result.error);
        } else if constexpr (std::is_same_v<Result, write_outcome::Unchanged>) {
          tab.deleted_on_disk = false;
          return write_report::NothingNeeded{};
        } else {
          DiskChange change = record_disk_change(tab, result.disk);
          return write_report::OutsideChange{std::move(change.id), change.version, std::move(change.text)};
        }
      },
      outcome);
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
