// Bytes as a client sends them on the control socket: split into lines as the server reads them, each
// line checked and answered through the permission gate by a handler that echoes what it was asked. Every
// answer must be one JSON object on one line, and an error answer at most 1 KiB.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/control_server.hpp"
#include "core/json_wire.hpp"
#include "core/permission_gate.hpp"
#include "core/unicode_text.hpp"

namespace {

using namespace mirelpad::core;

class EchoHandler final : public ControlHandler {
 public:
  ApiResult<ordered_json> execute(ControlMethod method, const ordered_json& params) override {
    if (method == ControlMethod::Save) return std::unexpected(ApiError::of_kind(ApiErrorKind::NoSuchTab, "No tab."));
    return ordered_json{{"method", control_method_name(method)}, {"params", params}};
  }
  // Every other permission is on, so both the refusal and the way past the gate are taken.
  bool permitted(std::string_view permission) override { return permission.size() % 2 == 0; }
};

void expect_reply_line(std::string_view reply) {
  if (reply.empty() || reply.back() != '\n') std::abort();
  reply.remove_suffix(1);
  if (reply.find('\n') != std::string_view::npos) std::abort();
  const ordered_json value = read_wire_json(reply);
  if (!value.is_object() || !value.contains("id") || (!value.contains("result") && !value.contains("error")))
    std::abort();
  // An error repeats at most a short piece of the bad input, however long the line.
  if (value.contains("error") && reply.size() > 1024) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static EchoHandler handler;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  // A small line limit, so that the path of a line that is too long is taken too.
  LineReader reader(
      [&](char* buffer, std::size_t room) -> std::expected<std::size_t, std::string> {
        const std::size_t n = std::min(room, input.size() - at);
        std::copy_n(input.data() + at, n, buffer);
        at += n;
        return n;
      },
      64 * 1024);
  for (;;) {
    auto line = reader.next();
    if (line.kind == LineReader::Kind::End || line.kind == LineReader::Kind::Failed) break;
    if (line.kind == LineReader::Kind::TooLong) continue;
    if (!is_valid_utf8(line.text)) break;  // the server ends such a connection without a reply
    const std::string_view text = trim_line_end(line.text);
    if (text.empty()) continue;
    const bool trusted = (text.size() & 1) != 0;
    expect_reply_line(answer_control_line(text, trusted, handler, control_permission_gate));
  }
  return 0;
}
