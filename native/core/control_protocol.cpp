#include "core/control_protocol.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/json_wire.hpp"
#include "core/utf8_text.hpp"

namespace mirelpad::core {
namespace {

constexpr std::size_t READ_BUFFER_SIZE = 8192;
// A reply can hold a whole document: its line comes in reads that grow to this size, for at 8 KiB a read
// the calls alone took a good part of reading 50 MB.
constexpr std::size_t LONG_LINE_READ_SIZE = std::size_t{1} << 20;

// The reader's description without the library's "[json.exception.parse_error.101] " prefix.
std::string parse_fault(std::string_view text) {
  if (text.starts_with('[')) {
    if (auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

RequestRefusal refusal(ordered_json id, std::string message, ApiErrorKind kind = ApiErrorKind::Plain) {
  return RequestRefusal{std::move(id), ApiError::of_kind(kind, std::move(message))};
}

}  // namespace

ControlMethod control_method_from_name(std::string_view name) {
  for (std::size_t i = 0; i < CONTROL_METHOD_NAMES.size(); ++i) {
    if (CONTROL_METHOD_NAMES[i] == name) return static_cast<ControlMethod>(i);
  }
  return ControlMethod::Unknown;
}

std::string_view control_method_name(ControlMethod method) {
  auto index = static_cast<std::size_t>(method);
  return index < CONTROL_METHOD_NAMES.size() ? CONTROL_METHOD_NAMES[index] : std::string_view();
}

std::optional<EditorOp> editor_op_from_name(std::string_view name) {
  for (std::size_t i = 0; i < EDITOR_OP_NAMES.size(); ++i) {
    if (EDITOR_OP_NAMES[i] == name) return static_cast<EditorOp>(i);
  }
  return std::nullopt;
}

std::expected<ControlRequest, RequestRefusal> parse_control_request(std::string_view line) {
  auto read = read_outside_line(line);
  if (!read) return std::unexpected(refusal(nullptr, "The request is not a JSON object: " + parse_fault(read.error())));
  ordered_json& message = *read;
  if (!message.is_object()) {
    return std::unexpected(refusal(nullptr, "The request is not a JSON object: A message must be a JSON object."));
  }
  ControlRequest request;
  if (auto id = message.find("id"); id != message.end()) request.id = std::move(*id);
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) {
    return std::unexpected(refusal(std::move(request.id), "The request has no method."));
  }
  const auto& name = method->get_ref<const std::string&>();
  request.method = control_method_from_name(name);
  if (request.method == ControlMethod::Unknown) {
    return std::unexpected(refusal(std::move(request.id), fmt::format("Unknown method \"{}\".", input_excerpt(name)),
                                   ApiErrorKind::UnknownMethod));
  }
  if (auto params = message.find("params"); params != message.end() && params->is_object()) {
    request.params = std::move(*params);
  }
  if (request.method == ControlMethod::Editor) {
    // A missing op, or one that is no text, is the executor's to refuse.
    auto op = request.params.find("op");
    if (op != request.params.end() && op->is_string() && !editor_op_from_name(op->get_ref<const std::string&>())) {
      return std::unexpected(refusal(
          std::move(request.id), fmt::format("Unknown op \"{}\".", input_excerpt(op->get_ref<const std::string&>()))));
    }
  }
  return request;
}

std::string compact_line(const ordered_json& value) {
  // A reply may carry a whole document's text.
  std::string line = wire_json(value);
  line += '\n';
  return line;
}

std::string control_result_line(const ordered_json& id, const ordered_json& result) {
  // Written member by member, the same text as the compact reply object, which would be built for
  // nothing but this one write.
  std::string line = "{\"id\":";
  append_wire_json(line, id);
  line += ",\"result\":";
  append_wire_json(line, result);
  line += "}\n";
  return line;
}

// An error reply echoes an id of at most this many bytes (as compact JSON) and null in place of a longer one:
// no client numbers its calls with kilobytes, and the reply to bad input stays short.
constexpr std::size_t ERROR_ID_LIMIT = 256;

std::string control_error_line(const ordered_json& id, const ApiError& error, std::optional<std::string_view> action) {
  ordered_json detail = ordered_json::object();
  detail["message"] = error.message;
  if (auto code = error.code()) detail["code"] = *code;
  if (action) detail["action"] = *action;
  ordered_json reply = ordered_json::object();
  reply["id"] = wire_json(id).size() <= ERROR_ID_LIMIT ? id : ordered_json(nullptr);
  reply["error"] = std::move(detail);
  return compact_line(reply);
}

std::string too_long_reply_line() {
  return control_error_line(
      nullptr, ApiError::plain(fmt::format("The request is too long. A request line can have at most {} bytes.",
                                           CONTROL_LINE_LIMIT)));
}

std::string busy_reply_line() {
  return control_error_line(nullptr, ApiError::plain("The app is busy reading other long requests. Try again later."));
}

std::string too_many_connections_line() {
  return control_error_line(nullptr, ApiError::plain("The app has too many open connections. Try again later."));
}

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

bool LineBudget::take(std::size_t bytes) {
  std::size_t free = free_.load();
  while (free >= bytes) {
    if (free_.compare_exchange_weak(free, free - bytes)) return true;
  }
  return false;
}

LineReader::LineReader(Source source, std::size_t limit)
    : LineReader([source = std::move(source)](char* buffer, std::size_t size, bool) { return source(buffer, size); },
                 limit, nullptr) {}

LineReader::LineReader(LineSource source, std::size_t limit, LineBudget* budget)
    : source_(std::move(source)), limit_(limit), budget_(budget), buffer_(READ_BUFFER_SIZE, '\0') {}

LineReader::~LineReader() { release(); }

bool LineReader::hold(std::size_t size) {
  // Taken read by read: a long line comes in reads of up to 1 MiB, so it asks a few hundred times.
  if (budget_ == nullptr || size <= held_) return true;
  if (!budget_->take(size - held_)) return false;
  held_ = size;
  return true;
}

void LineReader::release() {
  if (budget_ != nullptr && held_ > 0) budget_->give(held_);
  held_ = 0;
}

bool LineReader::fill(std::size_t pending, bool in_line) {
  start_ = end_ = 0;
  if (pending >= buffer_.size() && buffer_.size() < LONG_LINE_READ_SIZE) {
    buffer_.resize(std::min(buffer_.size() * 4, LONG_LINE_READ_SIZE));
  }
  auto got = source_(buffer_.data(), buffer_.size(), in_line);
  if (!got) {
    error_ = got.error();
    return false;
  }
  end_ = *got;
  return end_ > 0;
}

LineReader::Result LineReader::next() {
  release();
  std::string line;
  // Set once the line is being skipped: it is too long, or the budget has no room for it.
  std::optional<Kind> dropped;
  bool begun = false;
  for (;;) {
    if (start_ == end_ && !fill(line.size(), begun)) {
      if (error_) return {Kind::Failed, *error_};
      if (dropped || line.empty()) return {Kind::End, {}};
      return {Kind::Line, std::move(line)};
    }
    begun = true;
    const char* begin = buffer_.data() + start_;
    const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
    std::size_t take = lf != nullptr ? static_cast<std::size_t>(lf - begin) : end_ - start_;
    if (!dropped && line.size() + take > limit_) dropped = Kind::TooLong;
    if (!dropped && !hold(line.size() + take)) dropped = Kind::Busy;
    if (dropped && !line.empty()) {
      std::string().swap(line);  // give the memory back at once; the rest is only skipped
      release();
    }
    if (!dropped) line.append(begin, take);
    start_ += take;
    if (lf != nullptr) {
      ++start_;
      if (dropped) return {*dropped, {}};
      return {Kind::Line, std::move(line)};
    }
  }
}

}  // namespace mirelpad::core
