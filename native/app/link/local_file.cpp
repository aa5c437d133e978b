/*
 * Answers a request for a local media file with a status, headers and bytes. serve_local_file
 * decodes the path and puts it through the network rule, the type table and the path check before
 * it opens anything, so a refused path is never opened here. The Range header, measured against
 * the file's size, then decides between the whole file, one part of it and a 416. A range that
 * cannot be understood is treated as no range at all, not as an error.
 */
#include "app/link/local_file.hpp"

#include <algorithm>
#include <charconv>

#include "app/link/percent.hpp"
#include "core/guard.hpp"
#include "core/paths.hpp"

namespace mirelpad::app {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The sizes must match because the prefix test alone would take ".jpegx" for ".jpeg".
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && core::starts_with_ignore_ascii_case(a, b);
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    // The mask keeps the lead byte's payload bits: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4. E2
    // 82 AC starts as 2, becomes 0x82 and ends as 0x20ac.
    std::uint32_t code = length == 1 ? c : c & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    // Indexed by length: the smallest code that needs that many bytes. It refuses overlong forms,
    // such as C0 80, which decodes to 0 and is below 0x80.
    static constexpr std::uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < SMALLEST[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Decimal digits with an optional leading "+"; none for anything else or an overflow.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  // std::from_chars does not accept a leading "+", so it is removed first.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Only a header of tabs and printable ASCII is read.
std::optional<std::string> usable_range_header(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  const bool printable = std::ranges::all_of(*header, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 32 && b <= 126);
  });
  // A header with other bytes counts as missing, so the request is still answered.
  return printable ? header : std::nullopt;
}

// The request's path as a file path: leading "/" dropped, cut at "?" or "#", percent-decoded. The page
// encodes the whole absolute path as one component, so the decoded text begins with "/".
std::optional<std::string> requested_path(std::string_view uri_path) {
  if (uri_path.empty()) uri_path = "/";
  while (uri_path.starts_with('/')) uri_path.remove_prefix(1);
  // Cut before decoding, so an encoded "?" or "#" in a file name survives. "/%2Fhome%2Fa.png?x=1"
  // becomes "%2Fhome%2Fa.png" and then "/home/a.png".
  uri_path = uri_path.substr(0, uri_path.find_first_of("?#"));
  std::string decoded = percent_decode(uri_path);
  if (!valid_utf8(decoded)) return std::nullopt;
  return decoded;
}

}  // namespace

// The table is also the list of what may be served: serve_local_file answers 403 for a path
// without a type here. Case is ignored, so "Photo.JPG" gives "image/jpeg". The returned view
// points to static text and stays valid.
std::optional<std::string_view> media_type(std::string_view path) {
  struct Row {
    std::string_view extension, type;
  };
  static constexpr Row TABLE[] = {
      {".png", "image/png"},   {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
      {".webp", "image/webp"}, {".svg", "image/svg+xml"},   {".bmp", "image/bmp"},   {".ico", "image/x-icon"},
      {".avif", "image/avif"}, {".apng", "image/apng"},     {".mp4", "video/mp4"},   {".webm", "video/webm"},
      {".ogv", "video/ogg"},   {".mov", "video/quicktime"}, {".mp3", "audio/mpeg"},  {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},   {".m4a", "audio/mp4"},       {".flac", "audio/flac"},
  };
  const std::string_view extension = core::extension_of(path);
  if (extension.empty()) return std::nullopt;
  const std::string with_dot = extension.starts_with('.') ? std::string(extension) : "." + std::string(extension);
  for (const auto& row : TABLE)
    if (equal_ignoring_ascii_case(with_dot, row.extension)) return row.type;
  return std::nullopt;
}

LocalFileResponse http_error_response(int status) {
  std::string_view text = "Error";
  switch (status) {
    case 400: text = "Bad Request"; break;
    case 403: text = "Forbidden"; break;
    case 404: text = "Not Found"; break;
    case 405: text = "Method Not Allowed"; break;
    case 416: text = "Range Not Satisfiable"; break;
    default: break;
  }
  return {status, {{"Content-Type", "text/plain"}}, std::string(text)};
}

// Both ends of a ByteRange are inclusive. For a size of 1000, "bytes=200-5000" gives 200 to 999,
// "bytes=-300" gives 700 to 999, and "bytes=1000-" is unsatisfiable. Several ranges in one header
// count as NoRange.
RangeRequest parse_byte_range(const std::optional<std::string>& header, std::uint64_t size) {
  if (!header) return NoRange{};
  const std::string_view text = trim(*header);
  if (text.size() < 6 || !text.starts_with("bytes=")) return NoRange{};
  const std::string_view rest = text.substr(6);
  if (rest.find(',') != std::string_view::npos) return NoRange{};
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return NoRange{};
  const std::string_view start_text = trim(rest.substr(0, dash));
  const std::string_view end_text = trim(rest.substr(dash + 1));
  if (!start_text.empty()) {
    const auto start = parse_number(start_text);
    if (!start) return NoRange{};
    // Size 0 is handled apart because size - 1 would wrap around; the check below then refuses any
    // start.
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!end_text.empty()) {
      const auto end = parse_number(end_text);
      if (!end) return NoRange{};
      last = std::min(*end, last);
    }
    if (*start >= size || last < *start) return Unsatisfiable{};
    return ByteRange{*start, last};
  }
  if (end_text.empty()) return NoRange{};
  const auto suffix = parse_number(end_text);
  if (!suffix) return NoRange{};
  if (*suffix == 0 || size == 0) return Unsatisfiable{};
  // A suffix as long as the file or longer means the whole file. Size is not 0 here, so size - 1
  // cannot wrap.
  return ByteRange{*suffix >= size ? 0 : size - *suffix, size - 1};
}

// Expects first <= last < size. A range longer than MAX_RANGE_BYTES is shortened, and
// Content-Range names the shortened end with the full size, so the page can tell what is left to
// ask for.
LocalFileResponse read_range_response(platform::File& file, Headers headers, std::uint64_t first, std::uint64_t last,
                                      std::uint64_t size) {
  last = std::min(last, first + MAX_RANGE_BYTES - 1);
  auto bytes = file.read_exactly_at(first, last - first + 1);
  if (!bytes) return http_error_response(404);
  headers.emplace_back("Content-Length", std::to_string(bytes->size()));
  headers.emplace_back("Content-Range",
                       "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  return {206, std::move(headers), std::move(*bytes)};
}

LocalFileResponse serve_local_file(const LocalFileRequest& request, const std::vector<std::string>& open_tab_paths) {
  const auto range = usable_range_header(request.range);
  if (!equal_ignoring_ascii_case(request.method, "GET")) return http_error_response(405);
  const auto raw = requested_path(request.path);
  if (!raw || !raw->starts_with('/')) return http_error_response(400);
  const auto path = core::absolute_windows_path(*raw);
  if (!path) return http_error_response(400);
  const auto rule = core::network_rule_open_documents(open_tab_paths);
  // A path on a network share is served only if the rule made from the open tabs' paths accepts
  // its share root.
  if (const auto root = core::unc_share_root(*path); root && !rule(*root)) return http_error_response(403);
  const auto type = media_type(*path);
  if (!type) return http_error_response(403);
  // A result from check_path_safe means the path is refused.
  if (core::check_path_safe(*path, rule, 0)) return http_error_response(403);

  auto file = platform::open_for_reading(*path);
  if (!file) return http_error_response(404);
  const auto info = file->info();
  if (!info || info->type == platform::FileType::Directory) return http_error_response(404);
  const std::uint64_t size = info->size;
  Headers headers{{"Content-Type", std::string(*type)}, {"Cache-Control", "no-cache"}, {"Accept-Ranges", "bytes"}};
  const RangeRequest wanted = parse_byte_range(range, size);
  if (std::holds_alternative<Unsatisfiable>(wanted)) {
    auto response = http_error_response(416);
    // Gives the real size, so the page can ask again with a range that fits.
    response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return response;
  }
  if (const auto* byte_range = std::get_if<ByteRange>(&wanted))
    return read_range_response(*file, std::move(headers), byte_range->first, byte_range->last, size);
  // A file too large to send whole is answered with its first part as a 206, even without a range.
  // Its size is above the limit and so not 0, which keeps size - 1 from wrapping.
  if (size > MAX_WHOLE_FILE_BYTES) return read_range_response(*file, std::move(headers), 0, size - 1, size);
  auto bytes = file->read_up_to(size, MAX_WHOLE_FILE_BYTES);
  if (!bytes) return http_error_response(404);
  // Counts the bytes actually read, not the size taken earlier, so the header matches the body if
  // the two differ.
  headers.emplace_back("Content-Length", std::to_string(bytes->size()));
  return {200, std::move(headers), std::move(*bytes)};
}

}  // namespace mirelpad::app
