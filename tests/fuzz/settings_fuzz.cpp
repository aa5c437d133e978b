// The text of settings.json as any program or a damaged disk may leave it. What loads, once repaired,
// must be written in a form that loads again as the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirelpad::core;
  auto settings = parse_settings(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!settings) return 0;
  normalize_loaded_settings(*settings);
  const std::string written = settings_to_text(*settings);
  auto again = parse_settings(written);
  if (!again) std::abort();
  normalize_loaded_settings(*again);
  if (settings_to_text(*again) != written) std::abort();
  return 0;
}
