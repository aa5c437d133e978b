#pragma once
// Checking a document's bytes as they are read: whether they are well-formed UTF-8, hold a zero byte (then
// they are no text) or a CR (then their line ends need a look). One pass, a block of the file at a time
// while it is still in the cache, with AVX2 where the processor has it.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mirelpad::core {

enum class Utf8Scan : std::uint8_t { Valid, Invalid, HasZero };

struct ScanResult {
  Utf8Scan scan = Utf8Scan::Valid;
  bool has_cr = false;
};

// Scans a growing buffer piece by piece: advance() takes what has arrived (it may keep back the last few
// bytes for the next call), finish() the rest. The buffer may move between calls; only offsets are kept.
class Utf8Scanner {
 public:
  static constexpr std::size_t BLOCK = 32;

  void advance(std::string_view buffer);
  ScanResult finish(std::string_view buffer);

 private:
  alignas(32) unsigned char previous_[BLOCK] = {};
  alignas(32) unsigned char incomplete_[BLOCK] = {};
  alignas(32) unsigned char error_[BLOCK] = {};
  std::size_t done_ = 0;
  bool zero_ = false;
  bool cr_ = false;
};

// The whole text at once.
ScanResult scan_utf8(std::string_view bytes);
// The same answer, a byte sequence at a time (the reference the block scanner is held to).
ScanResult scan_utf8_bytewise(std::string_view bytes);

}  // namespace mirelpad::core
