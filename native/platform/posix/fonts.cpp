#include "platform/fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <optional>
#include <string_view>

namespace mirelpad::platform {
namespace {

struct PatternFree {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

const FcChar8* fc_text(const std::string& text) { return reinterpret_cast<const FcChar8*>(text.c_str()); }

bool same_name(std::string_view a, std::string_view b) {
  return FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(std::string(a).c_str()),
                            reinterpret_cast<const FcChar8*>(std::string(b).c_str())) == 0;
}

// The engine's second try for a family it does not find (its font cache's alternate names).
std::optional<std::string> alternate_name(std::string_view family) {
  static constexpr std::pair<std::string_view, std::string_view> PAIRS[] = {
      {"Courier", "Courier New"}, {"Times", "Times New Roman"}, {"Arial", "Helvetica"}};
  for (const auto& [a, b] : PAIRS) {
    if (same_name(family, a)) return std::string(b);
    if (same_name(family, b)) return std::string(a);
  }
  return std::nullopt;
}

// The family names the configuration puts in place of the family before the first weakly bound one that
// follows no strong one: the given name and its strong aliases. Weak names before the last strong one stay
// (the engine keeps them too); when every name is weak, all of them count.
std::vector<std::string> strong_names(const FcPattern& pattern) {
  std::vector<std::string> names;
  std::size_t last_strong = 0;
  bool any_strong = false;
  FcValue value;
  FcValueBinding binding;
  for (int id = 0; FcPatternGetWithBinding(&pattern, FC_FAMILY, id, &value, &binding) == FcResultMatch; ++id) {
    if (value.type != FcTypeString) continue;
    names.emplace_back(reinterpret_cast<const char*>(value.u.s));
    if (binding != FcValueBindingWeak) {
      last_strong = names.size();
      any_strong = true;
    }
  }
  if (any_strong) names.resize(last_strong);
  return names;
}

bool matches_strongly(FcConfig* config, const std::string& family) {
  Pattern pattern(FcPatternCreate());
  if (!pattern || !FcPatternAddString(pattern.get(), FC_FAMILY, fc_text(family))) return false;
  if (!FcConfigSubstitute(config, pattern.get(), FcMatchPattern)) return false;
  FcDefaultSubstitute(pattern.get());
  const std::vector<std::string> wanted = strong_names(*pattern);
  FcResult result;
  Pattern match(FcFontMatch(config, pattern.get(), &result));
  if (!match) return false;
  FcChar8* name = nullptr;
  for (int id = 0; FcPatternGetString(match.get(), FC_FAMILY, id, &name) == FcResultMatch; ++id) {
    for (const auto& want : wanted) {
      if (FcStrCmpIgnoreCase(name, fc_text(want)) == 0) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<FontFamilyPresence> font_families_present(const std::vector<std::string>& families) {
  std::vector<FontFamilyPresence> verdicts;
  verdicts.reserve(families.size());
  // The process's own configuration, the one every later font user of this process shares.
  const bool started = FcInit() == FcTrue;
  for (const auto& family : families) {
    FontFamilyPresence verdict{family};
    if (started && !family.empty()) {
      verdict.present = matches_strongly(nullptr, family);
      const auto other = verdict.present ? std::nullopt : alternate_name(family);
      if (other && matches_strongly(nullptr, *other)) {
        verdict.present = true;
        verdict.found_as = other;
      }
    }
    verdicts.push_back(std::move(verdict));
  }
  return verdicts;
}

}  // namespace mirelpad::platform
