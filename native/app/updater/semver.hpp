#pragma once
// Semantic versions as releases name them: major.minor.patch, an optional pre-release after "-" and optional
// build metadata after "+".
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirelpad::app {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // dot-separated identifiers, empty for a release
  std::string build;  // dot-separated identifiers, empty when absent

  bool operator==(const SemVer&) const = default;
};

// None when the text is not a semantic version (a leading "v" is not accepted).
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence order: numbers, then a pre-release below its release, then pre-release identifiers one by one
// (numeric ones numerically and below alphanumeric ones), then, so that every two different versions are
// ordered, the build metadata as text.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace mirelpad::app
