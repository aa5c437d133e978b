// A message from the editor page, as its JSON text. Whatever the reader accepts reads back unchanged from
// the compact text the shell writes, and the message and member readers take any value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/shell/page_messages.hpp"
#include "core/json_wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirelpad;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const app::Json value = core::read_wire_json(text);
  if (value.is_discarded()) return 0;
  const std::string written = core::wire_json(value);
  if (core::read_wire_json(written) != value) std::abort();
  if (!core::is_json_value(written)) std::abort();
  if (auto message = app::read_page_message(app::Json(std::string(text)))) {
    for (const char* name : {"docId", "text", "seq", "version", "kind", "target", "reqId", "op", "args"}) {
      (void)app::text_member(message->body, name);
      (void)app::whole_number_member(message->body, name);
      (void)app::number_member(message->body, name);
      (void)app::object_member(message->body, name);
    }
  }
  return 0;
}
