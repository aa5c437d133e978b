// The bytes of a document file: whatever the decoder accepts must come out as well-formed UTF-8 with every
// line break as LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/document_file.hpp"
#include "core/unicode_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirelpad::core;
  auto document = decode_document_bytes(std::string(reinterpret_cast<const char*>(data), size), "/fuzz/doc.md");
  if (!document) return 0;
  if (!is_valid_utf8(document->text)) std::abort();
  if (document->text.find('\r') != std::string::npos) std::abort();
  return 0;
}
