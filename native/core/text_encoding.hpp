#pragma once
// The byte forms a document's text may take on disk beside UTF-8: UTF-16 in either byte order and the
// legacy code pages of the system's locale, with the choice of that code page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirelpad::core {

enum class EncodingKind : std::uint8_t { Utf8, Utf16Le, Utf16Be, Legacy };

struct TextEncoding {
  EncodingKind kind = EncodingKind::Utf8;
  // For Legacy: the code page's label ("windows-1252", "shift_jis", ...); empty otherwise.
  std::string code_page;

  static TextEncoding utf8() { return {}; }
  static TextEncoding legacy(std::string label) { return {EncodingKind::Legacy, std::move(label)}; }
  bool operator==(const TextEncoding&) const = default;
};

// UTF-8 from UTF-16 bytes without their mark; none when the bytes are not well-formed UTF-16.
std::optional<std::string> decode_utf16(std::string_view bytes, bool little_endian);
// UTF-16 bytes of a UTF-8 text, with the mark when `bom`; an invalid byte becomes U+FFFD.
std::string encode_utf16(std::string_view text, bool little_endian, bool bom);

// UTF-8 from bytes in a code page; malformed sequences become the converter's substitute character. A
// label the converter does not know counts as windows-1252.
std::string decode_legacy(std::string_view label, std::string_view bytes);
// The text in the code page; none when it holds a character the code page cannot represent.
std::optional<std::string> encode_legacy(std::string_view label, std::string_view text);

// The label of the legacy code page for a locale text such as "ja_JP.UTF-8": chosen from its language
// (and, for Chinese, its region); "windows-1252" for anything else.
std::string_view code_page_for_locale(std::string_view locale);
// The label an override names: one of the served labels (ASCII case ignored) or a Windows code-page
// number ("1251"); "windows-1252" for anything else.
std::string_view code_page_for_override(std::string_view value);
// The code page of this process: MIRELPAD_CODEPAGE when set, else the one of the system locale.
std::string system_code_page();

}  // namespace mirelpad::core
