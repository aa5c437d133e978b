/*
 * Converts document text between UTF-8 and UTF-16 or a legacy code page, and picks the label of
 * that code page. UTF-16 is handled by hand, unit by unit, while code pages go through an ICU
 * converter opened for the call and closed on return. Decoding UTF-16 and encoding to a code page
 * give none for text they cannot carry; the opposite directions substitute a character instead.
 * The functions share constant tables alone, so they need no order of calls.
 */
#include "core/text_encoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "core/paths.hpp"
#include "core/utf8_scan.hpp"
#include "core/utf8_text.hpp"
#include "platform/locale.hpp"

namespace mirelpad::core {
namespace {

// ---- code points ----

// Length of the valid UTF-8 sequence at p (lead byte not ASCII), or 0.
std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  const Utf8Step step = utf8_step(p, end);
  return step.well_formed ? step.length : 0;
}

// Calls visit(code point) for each character; an invalid byte counts as U+FFFD.
template <class Visit>
void for_each_code_point(std::string_view text, Visit visit) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      visit(static_cast<char32_t>(*p++));
      continue;
    }
    const std::size_t length = sequence_length(p, end);
    if (length == 0) {
      visit(U'\uFFFD');
      // One byte is skipped, not the length its lead byte promised, so a character after a broken
      // one survives: C3 41 gives U+FFFD and then "A".
      ++p;
      continue;
    }
    // The mask drops the length bits of the lead byte, then each continuation byte adds six bits:
    // E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    char32_t c = length == 2 ? (p[0] & 0x1F) : length == 3 ? (p[0] & 0x0F) : (p[0] & 0x07);
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (p[i] & 0x3F);
    visit(c);
    p += length;
  }
}

void append_utf16(std::string& out, char16_t unit, bool little_endian) {
  const char low = static_cast<char>(unit & 0xFF);
  const char high = static_cast<char>(unit >> 8);
  if (little_endian) {
    out.push_back(low);
    out.push_back(high);
  } else {
    out.push_back(high);
    out.push_back(low);
  }
}

// ---- legacy code pages ----

struct CodePage {
  int number;
  std::string_view label;
  const char* converter;  // the ICU converter that matches the Windows code page
};

// A label that code_page_for_locale returns must have a row here, or open_converter would quietly
// use windows-1252 for it.
constexpr CodePage CODE_PAGES[] = {
    {874, "windows-874", "windows-874-2000"}, {932, "shift_jis", "ibm-943_P15A-2003"},
    {936, "gbk", "windows-936-2000"},         {949, "euc-kr", "windows-949-2000"},
    {950, "big5", "windows-950-2000"},        {1250, "windows-1250", "windows-1250"},
    {1251, "windows-1251", "windows-1251"},   {1252, "windows-1252", "windows-1252"},
    {1253, "windows-1253", "windows-1253"},   {1254, "windows-1254", "windows-1254"},
    {1255, "windows-1255", "windows-1255"},   {1256, "windows-1256", "windows-1256"},
    {1257, "windows-1257", "windows-1257"},   {1258, "windows-1258", "windows-1258"},
};
constexpr std::string_view DEFAULT_CODE_PAGE = "windows-1252";

const CodePage* find_code_page(std::string_view label) {
  for (const CodePage& page : CODE_PAGES) {
    if (equals_ignore_ascii_case(page.label, label)) return &page;
  }
  return nullptr;
}

// ICU converters must be released with ucnv_close rather than delete; holding them this way covers
// early returns too.
struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter open_converter(std::string_view label) {
  const CodePage* page = find_code_page(label);
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(page != nullptr ? page->converter : "windows-1252", &status));
  if (U_FAILURE(status)) {
    // ICU functions do nothing when handed a status that already holds a failure, so it is cleared
    // before the second attempt. That attempt serves a known label whose converter ICU cannot
    // open; an unknown label asked for windows-1252 at once.
    status = U_ZERO_ERROR;
    converter.reset(ucnv_open("windows-1252", &status));
  }
  return U_FAILURE(status) ? nullptr : std::move(converter);
}

}  // namespace

std::optional<std::string> decode_utf16(std::string_view bytes, bool little_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  // Three bytes of UTF-8 for two of UTF-16 is the worst case, since a surrogate pair turns four
  // bytes into four.
  out.reserve(bytes.size() + bytes.size() / 2);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> char16_t {
    return little_endian ? static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8))
                         : static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units) return std::nullopt;
      const char16_t low = unit(i + 1);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The low half is then stepped over, or the next round would reject it as unpaired.
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string encode_utf16(std::string_view text, bool little_endian, bool bom) {
  std::string out;
  out.reserve(text.size() * 2 + 2);
  if (bom) append_utf16(out, 0xFEFF, little_endian);
  for_each_code_point(text, [&](char32_t c) {
    if (c >= 0x10000) {
      // The reverse of decode_utf16's sum: 0x1F600 less 0x10000 is 0xF600, whose upper bits give
      // D83D and lower ten DE00.
      append_utf16(out, static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)), little_endian);
      append_utf16(out, static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)), little_endian);
    } else {
      append_utf16(out, static_cast<char16_t>(c), little_endian);
    }
  });
  return out;
}

std::string decode_legacy(std::string_view label, std::string_view bytes) {
  Converter converter = open_converter(label);
  if (!converter) return std::string(bytes);
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(), status);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::optional<std::string> encode_legacy(std::string_view label, std::string_view text) {
  Converter converter = open_converter(label);
  if (!converter) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // By default ICU writes a substitute for a character the code page lacks. Stopping makes that an
  // error, so the caller gets none instead of silently altered text.
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFallback(converter.get(), false);
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // With no buffer this call just measures, and the overflow error is its normal outcome; other
  // failures mean the text does not fit the code page.
  const int32_t needed = ucnv_fromUChars(converter.get(), nullptr, 0, source.getBuffer(), source.length(), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::string out(static_cast<std::size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  ucnv_reset(converter.get());
  // The buffer has exactly the measured size, leaving no room for a terminator, which ICU reports
  // as a warning and not a failure.
  ucnv_fromUChars(converter.get(), out.data(), needed, source.getBuffer(), source.length(), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  return out;
}

std::string_view code_page_for_locale(std::string_view locale) {
  // "zh_TW.UTF-8" splits into "zh" and "TW"; a text without separators, such as "ja", is all
  // language and has an empty region.
  const std::string_view language = locale.substr(0, locale.find_first_of("_.@-"));
  std::string_view region;
  if (const auto underscore = locale.find('_'); underscore != std::string_view::npos) {
    region = locale.substr(underscore + 1);
    region = region.substr(0, region.find_first_of(".@"));
  }
  auto is = [&](std::initializer_list<std::string_view> languages) {
    return std::any_of(languages.begin(), languages.end(),
                       [&](std::string_view l) { return equals_ignore_ascii_case(l, language); });
  };
  if (is({"ja"})) return "shift_jis";
  if (is({"zh"})) {
    const bool traditional = equals_ignore_ascii_case(region, "TW") || equals_ignore_ascii_case(region, "HK");
    return traditional ? "big5" : "gbk";
  }
  if (is({"ko"})) return "euc-kr";
  if (is({"th"})) return "windows-874";
  if (is({"ru", "uk", "bg", "sr"})) return "windows-1251";
  if (is({"cs", "pl", "hu", "sk", "sl", "hr", "ro"})) return "windows-1250";
  if (is({"el"})) return "windows-1253";
  if (is({"tr"})) return "windows-1254";
  if (is({"he"})) return "windows-1255";
  if (is({"ar", "fa"})) return "windows-1256";
  if (is({"lt", "lv", "et"})) return "windows-1257";
  if (is({"vi"})) return "windows-1258";
  return DEFAULT_CODE_PAGE;
}

std::string_view code_page_for_override(std::string_view value) {
  // The table's own label is returned, so "SHIFT_JIS" becomes "shift_jis" and the view does not
  // depend on the lifetime of `value`.
  if (const CodePage* page = find_code_page(value)) return page->label;
  for (const CodePage& page : CODE_PAGES) {
    if (value == std::to_string(page.number)) return page.label;
  }
  return DEFAULT_CODE_PAGE;
}

std::string system_code_page() {
  // An override that names nothing known still wins over the locale, giving windows-1252.
  if (auto chosen = platform::code_page_override()) return std::string(code_page_for_override(*chosen));
  return std::string(code_page_for_locale(platform::text_locale().value_or("")));
}

}  // namespace mirelpad::core
