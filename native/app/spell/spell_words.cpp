/*
 * Turns words into the forms a spell checker looks up and puts corrections in order, with
 * character data from ICU. Words are split into code points wherever single letters matter, so a
 * surrogate pair is handled as one letter, and are then written back as UTF-16 or UTF-8. An
 * Alphabet owns one ICU letter set for its lifetime, and with no set it folds nothing. The
 * ordering step makes neighbour swaps itself, keeps those the caller's test accepts, then takes
 * from the two given lists in turn.
 */
#include "app/spell/spell_words.hpp"

#include <algorithm>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/ulocdata.h>
#include <unicode/unorm2.h>
#include <unicode/ures.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "app/spell/spell_service.hpp"

namespace mirelpad::app {
namespace {

std::u32string code_points(std::u16string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    UChar32 c = 0;
    // U16_NEXT moves i on by one unit, or by two for a surrogate pair, so the loop header has no
    // step. An unpaired surrogate comes out as its own value, which append writes back unchanged.
    U16_NEXT(text.data(), i, text.size(), c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

void append(std::u16string& out, char32_t c) {
  if (c <= 0xFFFF) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    out.push_back(static_cast<char16_t>(U16_LEAD(c)));
    out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
  }
}

std::u16string units_of(std::u32string_view points) {
  std::u16string out;
  for (char32_t c : points) append(out, c);
  return out;
}

bool is_mark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }

bool is_capital(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)) || u_istitle(static_cast<UChar32>(c)); }

// The decomposition of one letter ("é": "e" and U+0301), empty when it has none.
std::u16string decomposition(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  if (U_FAILURE(status)) return {};
  UChar buffer[32] = {};
  const int32_t length = unorm2_getDecomposition(nfd, static_cast<UChar32>(c), buffer, 32, &status);
  if (U_FAILURE(status) || length <= 0) return {};
  return {reinterpret_cast<const char16_t*>(buffer), static_cast<std::size_t>(length)};
}

// Whether ICU has data of the tag's own language; for others it falls back to the default locale's.
bool icu_knows(const std::string& id) {
  UErrorCode status = U_ZERO_ERROR;
  UResourceBundle* bundle = ures_open(nullptr, id.c_str(), &status);
  if (bundle) ures_close(bundle);
  // A fallback from a region to its language, such as "de_XX" to "de", is a different warning and
  // still counts as known.
  return U_SUCCESS(status) && status != U_USING_DEFAULT_WARNING;
}

struct Swap {
  std::size_t at = 0;  // the place of the first of the two letters, in code points
  std::string word;
};

std::vector<Swap> neighbour_swaps(std::string_view word) {
  const std::u32string points = code_points(utf16_of(word));
  std::vector<Swap> out;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const char32_t a = points[i];
    const char32_t b = points[i + 1];
    // Swapping equal letters would give the word back, and a pair with a digit or hyphen is left
    // alone. "teh" gives "eth" at 0 and "the" at 1.
    if (a == b || !u_isalpha(static_cast<UChar32>(a)) || !u_isalpha(static_cast<UChar32>(b))) continue;
    std::u32string swapped = points;
    std::swap(swapped[i], swapped[i + 1]);
    std::string text = utf8_of(units_of(swapped));
    if (std::ranges::none_of(out, [&](const Swap& s) { return s.word == text; })) out.push_back({i, std::move(text)});
  }
  return out;
}

}  // namespace

std::u16string dictionary_form(std::u16string_view word) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  std::u16string composed(word.size() * 3 + 4, u'\0');
  int32_t length = 0;
  if (U_SUCCESS(status)) {
    length =
        unorm2_normalize(nfc, reinterpret_cast<const UChar*>(word.data()), static_cast<int32_t>(word.size()),
                         reinterpret_cast<UChar*>(composed.data()), static_cast<int32_t>(composed.size()), &status);
  }
  // Composing lengthens a text at most threefold; where it fails all the same the word stays as given.
  if (U_FAILURE(status)) composed.assign(word);
  else composed.resize(static_cast<std::size_t>(length));
  std::u16string out;
  for (char32_t c : code_points(composed)) {
    if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) append(out, c);
  }
  return out;
}

Alphabet::Alphabet(std::string_view tag) {
  std::string id(tag);
  std::ranges::replace(id, '-', '_');
  // Every early return here leaves letters_ null, which makes folded answer none for any word.
  if (!icu_knows(id)) return;
  UErrorCode status = U_ZERO_ERROR;
  ULocaleData* data = ulocdata_open(id.c_str(), &status);
  if (U_FAILURE(status)) return;
  // With no set passed in, ICU makes a new one that this object must close; it does not depend on
  // data, which can be closed straight after.
  USet* letters = ulocdata_getExemplarSet(data, nullptr, 0, ULOCDATA_ES_STANDARD, &status);
  ulocdata_close(data);
  if (U_SUCCESS(status)) letters_ = letters;
  else if (letters) uset_close(letters);
}

Alphabet::Alphabet(Alphabet&& other) noexcept : letters_(std::exchange(other.letters_, nullptr)) {}

Alphabet& Alphabet::operator=(Alphabet&& other) noexcept {
  // Without this test a self-move would close the set and then keep the pointer to it.
  if (this != &other) {
    if (letters_) uset_close(letters_);
    letters_ = std::exchange(other.letters_, nullptr);
  }
  return *this;
}

Alphabet::~Alphabet() {
  if (letters_) uset_close(letters_);
}

bool Alphabet::holds(char32_t letter) const {
  // Exemplar sets list lower-case letters, so a capital is looked up by its lower-case form. The
  // set must not be null, which folded checks before it calls this.
  return uset_contains(letters_, u_tolower(static_cast<UChar32>(letter))) != 0;
}

std::optional<std::u16string> Alphabet::folded(std::u16string_view word) const {
  if (!letters_) return std::nullopt;
  std::u16string out;
  bool changed = false;
  for (char32_t c : code_points(word)) {
    if (!u_isalpha(static_cast<UChar32>(c)) || holds(c)) {
      append(out, c);
      continue;
    }
    const std::u32string parts = code_points(decomposition(c));
    // For "é" in English the parts are "e", which the alphabet holds, and the mark U+0301, so "e"
    // is kept. "ß" has no parts, so an English word with it gives none. The empty test must come
    // first, since front() and begin() + 1 need an element.
    if (parts.empty() || !holds(parts.front()) || !std::all_of(parts.begin() + 1, parts.end(), is_mark)) {
      return std::nullopt;
    }
    append(out, parts.front());
    changed = true;
  }
  if (!changed) return std::nullopt;
  return out;
}

bool is_capitalised(std::u16string_view word) {
  const std::u32string points = code_points(word);
  return !points.empty() && is_capital(points.front()) && std::none_of(points.begin() + 1, points.end(), is_capital);
}

std::string lower_case(std::string_view word) {
  const std::u16string wide = utf16_of(word);
  std::u16string out(wide.size() * 2 + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                   reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()), "", &status);
  if (U_FAILURE(status)) return std::string(word);
  out.resize(static_cast<std::size_t>(length));
  return utf8_of(out);
}

std::string capitalised(std::string_view word) {
  std::u32string points = code_points(utf16_of(word));
  if (points.empty()) return std::string(word);
  // Title case differs from upper case for letters such as "ǆ", which becomes "ǅ" and not "Ǆ".
  points.front() = static_cast<char32_t>(u_totitle(static_cast<UChar32>(points.front())));
  return utf8_of(units_of(points));
}

std::vector<std::string> ordered_suggestions(std::string_view word, const std::vector<std::string>& own,
                                             const std::vector<std::string>& of_lower_case,
                                             const std::function<bool(const std::string&)>& is_word) {
  std::vector<std::string> out;
  // Candidates must be recased before they come here, or "the" and "The" would both get in.
  auto take = [&](const std::string& candidate) {
    if (!candidate.empty() && candidate != word && std::ranges::find(out, candidate) == out.end()) {
      out.push_back(candidate);
    }
  };
  std::vector<Swap> swaps = neighbour_swaps(word);
  std::erase_if(swaps, [&](const Swap& s) { return !is_word(s.word); });
  std::ranges::stable_partition(swaps, [](const Swap& s) { return s.at > 0; });
  for (const Swap& s : swaps) take(s.word);
  const bool capital = is_capitalised(utf16_of(word));
  auto in_case = [&](const std::string& candidate) { return capital ? capitalised(candidate) : candidate; };
  // For "Teh" with own "Tech" and lower-case "the", "tech", after the swap "The": "the" becomes a
  // repeat, "Tech" is taken from own, and "tech" is a repeat too. Once the shorter list ends, the
  // longer goes on alone.
  for (std::size_t i = 0; i < std::max(own.size(), of_lower_case.size()); ++i) {
    if (i < of_lower_case.size()) take(in_case(of_lower_case[i]));
    if (i < own.size()) take(in_case(own[i]));
  }
  return out;
}

}  // namespace mirelpad::app
