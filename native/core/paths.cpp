/*
 * Works on path texts alone and never asks the file system. The views from file_name_of and
 * extension_of point into the caller's text and live only as long as it does; extension_name,
 * folder_of and join_path return strings of their own. The extension functions all go through
 * extension_of, which cuts the text to its file name first, so a dot in a folder name never starts
 * an extension. ICU is called only for texts with non-ASCII characters.
 */
#include "core/paths.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "core/unicode_text.hpp"

namespace mirelpad::core {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii(std::string_view text) {
  // Plain char may be signed: without the cast a byte such as 0xC3 would be negative and pass for
  // ASCII.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string_view file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view extension_of(std::string_view path) {
  const std::string_view name = file_name_of(path);
  const auto dot = name.rfind('.');
  // A last dot with nothing after it gives no extension: in "notes." the dot is at 5 and the size
  // is 6.
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return {};
  return name.substr(dot);
}

std::optional<std::string> extension_name(std::optional<std::string_view> path) {
  if (!path) return std::nullopt;
  const std::string_view extension = extension_of(*path);
  if (extension.empty()) return std::nullopt;
  return std::string(extension.substr(1));
}

bool same_extension(std::optional<std::string_view> a, std::string_view b) {
  if (!a) return false;
  const std::string_view ea = extension_of(*a);
  const std::string_view eb = extension_of(b);
  if (ea.empty() || eb.empty()) return ea.empty() && eb.empty();
  return equals_ignore_ascii_case(ea, eb);
}

std::optional<std::string> folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // "/a.txt" has its slash at 0 and keeps that one character, "/"; "/d/a.txt" has its last slash
  // at 2 and gives "/d".
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

std::string join_path(std::string_view folder, std::string name) {
  if (folder.empty() || name.starts_with('/')) return name;
  std::string joined(folder);
  if (!joined.ends_with('/')) joined.push_back('/');
  joined.append(name);
  return joined;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes no end for b and would read past a
  // shorter one.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool names_contain_ignore_ascii_case(std::span<const std::string> names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return equals_ignore_ascii_case(n, name); });
}

std::string to_nfc(std::string_view text) {
  // ASCII is always in NFC; most paths are, and they skip the conversion.
  if (is_ascii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  // A name that is not valid UTF-8 (possible on POSIX file systems) keeps its bytes as they are.
  if (!is_valid_utf8(text)) return std::string(text);
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const icu::UnicodeString normalized = nfc->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

// Equal bytes settle it without converting. Otherwise an "é" stored as one code point matches an
// "e" followed by a combining accent.
bool same_path(std::string_view a, std::string_view b) { return a == b || to_nfc(a) == to_nfc(b); }

}  // namespace mirelpad::core
