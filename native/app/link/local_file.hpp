#pragma once
// The local-file scheme `mirelpadfile`: serves media files from the disk to the page like a small
// read-only web server. GET only, only the media types below, only paths the path guard allows, and
// single byte ranges so that audio and video can seek.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/files.hpp"

namespace mirelpad::app {

struct LocalFileRequest {
  std::string method;
  std::string path;                  // the URI's path, still percent-encoded; host and query are not used
  std::optional<std::string> range;  // the Range header
};

struct LocalFileResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
};

inline constexpr std::uint64_t MAX_WHOLE_FILE_BYTES = 52'428'800;
inline constexpr std::uint64_t MAX_RANGE_BYTES = 0x800000;

// The media type of a path's extension (compared ignoring ASCII case); none for every other file.
std::optional<std::string_view> media_type(std::string_view path);

// The header "Content-Type" "text/plain" and the status text as body.
LocalFileResponse http_error_response(int status);

struct NoRange {};
struct Unsatisfiable {};
struct ByteRange {
  std::uint64_t first, last;
  bool operator==(const ByteRange&) const = default;
};
using RangeRequest = std::variant<NoRange, Unsatisfiable, ByteRange>;

// A single "bytes=" range against a file of that size; several ranges and malformed headers count as none.
RangeRequest parse_byte_range(const std::optional<std::string>& header, std::uint64_t size);

// Reads first..last (at most MAX_RANGE_BYTES of it) and answers 206 with Content-Length and Content-Range
// after the given headers; 404 when the read fails.
LocalFileResponse read_range_response(platform::File& file, std::vector<std::pair<std::string, std::string>> headers,
                                      std::uint64_t first, std::uint64_t last, std::uint64_t size);

// Answers one request. The open tab paths decide which network mounts may be served.
LocalFileResponse serve_local_file(const LocalFileRequest& request, const std::vector<std::string>& open_tab_paths);

}  // namespace mirelpad::app
