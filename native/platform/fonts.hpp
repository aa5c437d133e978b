#pragma once
// Which font families of the page's font lists this machine has, as the web engine decides it.
#include <optional>
#include <string>
#include <vector>

namespace mirelpad::platform {

struct FontFamilyPresence {
  std::string family;
  bool present = false;
  // Set when the engine finds the family only by its alternate name: that name, which gives the same face
  // at one lookup fewer.
  std::optional<std::string> found_as;
};

// One verdict per family, in the order given. A family counts as present the way the web engine counts it
// when it walks a CSS font list: fontconfig's best match for the family is that family or one of its strong
// aliases (bound "same" or "strong", such as the metric-compatible faces), or so for the engine's own
// alternate name of the family (Times / Times New Roman, Courier / Courier New, Arial / Helvetica). Every
// family is absent when fontconfig cannot start. Safe on any thread; may take tens of milliseconds.
std::vector<FontFamilyPresence> font_families_present(const std::vector<std::string>& families);

}  // namespace mirelpad::platform
