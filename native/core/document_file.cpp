#include "core/document_file.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/document_replace.hpp"
#include "core/file_types.hpp"
#include "core/guard.hpp"
#include "core/paths.hpp"
#include "core/sync.hpp"
#include "core/utf8_scan.hpp"

namespace mirelpad::core {
namespace {

using namespace std::chrono_literals;

constexpr int READ_ATTEMPTS = 10;
constexpr auto READ_RETRY_WAIT = 50ms;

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

// The bytes are scanned as they arrive, while they are still in the cache. With a hash, the hash of the
// bytes read is noted there too.
std::expected<FileBytes, IoError> read_bytes_once(const std::string& path, const platform::Folder* folder,
                                                  std::optional<std::uint64_t>* hash = nullptr) {
  auto file = folder ? folder->open_for_reading(std::string(file_name_of(path))) : platform::open_for_reading(path);
  if (!file) return std::unexpected(open_error(path, file.error()));
  const auto info = file->info();
  if (!info) return std::unexpected(IoError::system(info.error()));
  if (info->size > MAX_DOCUMENT_BYTES) return std::unexpected(too_large_error(path, info->size));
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
    if (read.bytes.size() > MAX_DOCUMENT_BYTES) return std::unexpected(too_large_error(path, read.bytes.size()));
    if (info->size == 0) scanning = !has_utf16_mark(read.bytes);
  }
  if (scanning) read.scan = scanner.finish(read.bytes);
  if (hash) *hash = content_hash(read.bytes);
  return read;
}

std::expected<FileBytes, IoError> read_bytes(const std::string& path, const platform::Folder* folder = nullptr,
                                             std::optional<std::uint64_t>* hash = nullptr) {
  for (int attempt = 1;; ++attempt) {
    auto bytes = read_bytes_once(path, folder, hash);
    if (bytes || !held_for_a_moment(bytes.error()) || attempt >= READ_ATTEMPTS) return bytes;
    std::this_thread::sleep_for(READ_RETRY_WAIT);
  }
}

bool has_zero(std::string_view bytes) { return std::memchr(bytes.data(), 0, bytes.size()) != nullptr; }

// The scan is of all the bytes (a UTF-8 mark is itself well-formed), none for UTF-16; `cr_known` says
// whether the text is the scanned bytes, so that the scan's CR answer holds for it.
std::expected<DocumentText, IoError> decode(std::string bytes, std::string_view path,
                                            const std::optional<ScanResult>& scan, bool& cr_known) {
  DocumentText document;
  const std::string_view view(bytes);
  cr_known = false;
  if (scan && view.starts_with("\xEF\xBB\xBF")) {
    if (scan->scan != Utf8Scan::Valid) return std::unexpected(not_text_error(path));
    document.bom = true;
    bytes.erase(0, 3);
    document.text = std::move(bytes);
    cr_known = true;
  } else if (!scan) {
    const bool little_endian = view[0] == '\xFF';
    auto text = decode_utf16(view.substr(2), little_endian);
    if (!text) return std::unexpected(not_text_error(path));
    document.encoding.kind = little_endian ? EncodingKind::Utf16Le : EncodingKind::Utf16Be;
    document.bom = true;
    document.text = std::move(*text);
  } else {
    if (scan->scan == Utf8Scan::HasZero) return std::unexpected(not_text_error(path));
    if (scan->scan == Utf8Scan::Valid) {
      document.text = std::move(bytes);
      cr_known = true;
    } else {
      if (has_zero(view)) return std::unexpected(not_text_error(path));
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
std::optional<unsigned> file_holds(const FilePlace& place, std::initializer_list<const SharedText*> texts,
                                   ContentHasher* hasher = nullptr) {
  auto file = place.folder.open_for_reading(place.name);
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
    if (hasher) hasher->add(bytes);
    for (std::size_t i = 0; i < views.size(); ++i) {
      if ((candidates & (1u << i)) &&
          (at + bytes.size() > views[i].size() || views[i].substr(at, bytes.size()) != bytes)) {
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

bool checks_disk(WriteMode mode) {
  return mode == WriteMode::CheckDisk || mode == WriteMode::CheckedEdit || mode == WriteMode::RecreateOnly;
}

// How often a write checks the disk again when the file changed between its check and its rename.
constexpr int CHECK_ATTEMPTS = 5;

IoError link_put_in_place(const WriteRequest& request) {
  return IoError{0,
                 fmt::format("{} is now a link to another file. Mirelpad does not write through a link that was not "
                             "there when it read the file; save the text with Save as.",
                             request.path),
                 {}};
}

IoError kept_changing(std::string_view path) {
  return IoError{0, fmt::format("{} kept changing while it was saved. The save is tried again later.", path), {}};
}

// How the disk check reads the file: through the folder the write goes into, and, where the file's times
// cannot tell a rewrite after the check, noting the hash of the bytes it read.
struct DiskLook {
  const FilePlace& place;
  std::optional<std::uint64_t>* hash = nullptr;

  // A file that holds one of the texts was read to its end, so its hash is whole.
  std::optional<unsigned> holds(std::initializer_list<const SharedText*> texts) const {
    if (!hash) return file_holds(place, texts);
    ContentHasher hasher;
    auto held = file_holds(place, texts, &hasher);
    if (held && *held != 0) *hash = hasher.finish();
    return held;
  }
  std::expected<DocumentText, IoError> read() const {
    auto bytes = read_bytes(place.path, &place.folder, hash);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return decode_scanned(std::move(*bytes), place.path);
  }
};

// What the disk check decides: go on with the write, or this outcome.
std::optional<WriteOutcome> check_disk(const WriteRequest& request, const SharedText& text, const DiskLook& look) {
  auto refused_or_write = [&](const IoError& error) -> std::optional<WriteOutcome> {
    if (refusal_still_applies(request.known_size, look.place.path, error)) return write_outcome::ReadRefused{error};
    return std::nullopt;
  };
  switch (request.mode) {
    case WriteMode::CheckDisk: {
      const auto info = look.place.folder.entry(look.place.name);
      if (!info || info->type == platform::FileType::Directory || info->type == platform::FileType::Symlink)
        return std::nullopt;
      const auto held = look.holds({&text, optional_text(request.written_text), optional_text(request.disk_text)});
      if (held && (*held & 1u)) return write_outcome::Unchanged{};
      if (held && *held != 0) return std::nullopt;
      auto disk = look.read();
      if (!disk) return refused_or_write(disk.error());
      if (disk->text == text) return write_outcome::Unchanged{};
      if (disk->text != request.written_text && disk->text != request.disk_text) {
        return write_outcome::Changed{std::move(*disk)};
      }
      return std::nullopt;
    }
    case WriteMode::RecreateOnly:
      if (platform::stat_path(look.place.path)) return write_outcome::Unchanged{};
      return std::nullopt;
    case WriteMode::CheckedEdit: {
      const auto held = look.holds({optional_text(request.written_text), optional_text(request.disk_text), &text});
      if (held && *held != 0) return std::nullopt;
      auto disk = look.read();
      if (!disk) return refused_or_write(disk.error());
      if (disk->text == request.written_text || disk->text == request.disk_text || disk->text == text)
        return std::nullopt;
      return write_outcome::Changed{std::move(*disk)};
    }
    case WriteMode::Always:
    case WriteMode::Queued: return std::nullopt;
  }
  return std::nullopt;
}

IoError folder_replaced(std::string_view path) {
  return IoError{0,
                 fmt::format("The folder of {} is now another folder. Mirelpad does not write into a folder other "
                             "than the one it read the file from; save the text with Save as.",
                             path),
                 {}};
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The file's entry just before the disk check, and whether the check must note the hash of what it reads.
struct BeforeCheck {
  CheckedDisk checked;
  bool hash_bytes = false;
};

BeforeCheck look_before_check(const FilePlace& place) {
  const std::int64_t looked_at = now_ns();
  BeforeCheck before{{checked_file(place), std::nullopt}, false};
  const CheckedFile& file = before.checked.file;
  before.hash_bytes = file.exists && file.type == platform::FileType::Regular &&
                      !times_tell_rewrites(file, looked_at, time_tick_of(place, file));
  return before;
}

}  // namespace

std::optional<FolderId> folder_id_of(std::string_view path) {
  const auto info = platform::stat_path(folder_of(path).value_or("."));
  if (!info || info->type != platform::FileType::Directory) return std::nullopt;
  return FolderId{info->device, info->inode};
}

namespace {}  // namespace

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

WriteOutcome write_document_file(const WriteRequest& request) {
  // The request's text has LF line breaks (fill_write_request makes sure), so it is written from the
  // request itself; copies are made only where bytes change.
  const std::string_view text = request.text;
  if (leads_to_device_path(request.path))
    return write_outcome::Failed{IoError{0, device_path_error(request.path).message, {}}};
  const bool checks = checks_disk(request.mode);
  // The path's folder is opened once: the name is looked at there, and a file that is not a link is
  // written there.
  auto place = open_file_place(request.path);
  if (!place) {
    // The folder the tab knows is no longer at the path: for the tab, its file is gone from there.
    const bool gone = request.folder && (place.error().not_found() || place.error().code == ENOTDIR);
    return write_outcome::Failed{std::move(place.error()), gone};
  }
  const std::optional<FolderId> folder = place_folder_id(*place);
  // Not even a save the user asked for goes into another folder than the one the tab knows: a link there
  // can be replaced by the file, a folder cannot.
  if (request.folder && folder != request.folder) return write_outcome::Failed{folder_replaced(request.path), true};
  const auto entry = place->folder.entry(place->name);
  const bool at_link = entry && entry->type == platform::FileType::Symlink;
  if (checks && !request.follow_link && at_link) return write_outcome::Failed{link_put_in_place(request)};
  if (request.follow_link && at_link) {
    // The tab reaches its file through this link: the write goes to the file it leads to now.
    const std::string target = write_target(request.path);
    if (target != request.path) {
      auto through = open_file_place(target);
      if (!through) return write_outcome::Failed{std::move(through.error())};
      place = std::move(through);
    }
  }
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
  const Encoded encoded = encode(changed ? std::string_view(lines) : text, form);
  remove_leftover_copies(place->path);
  for (int attempt = 1;; ++attempt) {
    // What the file is before its check: the check's verdict holds only for this very file, unchanged.
    std::optional<CheckedDisk> checked;
    bool hash_bytes = false;
    if (checks) {
      BeforeCheck before = look_before_check(*place);
      checked = before.checked;
      hash_bytes = before.hash_bytes;
    }
    // The hash stays none when the check reads nothing (no file, or a refusal that no longer stands).
    const DiskLook look{*place, hash_bytes ? &checked->hash : nullptr};
    if (auto decided = check_disk(request, request.text, look)) return std::move(*decided);
    auto replaced = replace_document_bytes(*place, encoded.bytes, checked);
    if (!replaced) return write_outcome::Failed{std::move(replaced.error())};
    if (*replaced) {
      const auto written = place->folder.entry(place->name);
      return write_outcome::Written{encoded.form, written ? std::optional(written->size) : std::nullopt, folder};
    }
    // Another program put its own text in place while this one was on its way: the check runs again and
    // finds the outside change, or a text the editor knows.
    if (attempt >= CHECK_ATTEMPTS) return write_outcome::Failed{kept_changing(request.path)};
  }
}

}  // namespace mirelpad::core
