#pragma once
// How the spell checkers see a word and order their suggestions, apart from any spell library: the form a
// dictionary spells a word in, the letters a language borrows ("é" in English "café"), and the order in
// which a writer wants corrections. Texts are UTF-8 at the edges and UTF-16 inside, as the service counts.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct USet;

namespace mirelpad::app {

// The word as a dictionary spells it: composed (NFC, so that "e" and a combining accent are one "é") and
// without invisible format characters such as soft hyphens and joiners.
std::u16string dictionary_form(std::u16string_view word);

// The letters of a language's own alphabet (ICU's exemplar letters for it), to tell them from the letters
// it borrows. Empty for a language ICU has no letters for.
class Alphabet {
 public:
  explicit Alphabet(std::string_view tag);
  Alphabet(const Alphabet&) = delete;
  Alphabet& operator=(const Alphabet&) = delete;
  Alphabet(Alphabet&& other) noexcept;
  Alphabet& operator=(Alphabet&& other) noexcept;
  ~Alphabet();

  // The word with every borrowed letter that is one of the alphabet's letters with marks put as that
  // letter ("café" in English: "cafe"); none when the word has no borrowed letter, or one that cannot be
  // put so. A language's own accented letters stay ("Hüte" in German).
  std::optional<std::u16string> folded(std::u16string_view word) const;

 private:
  bool holds(char32_t letter) const;
  USet* letters_ = nullptr;
};

// Whether the word starts with a capital and has no other ("Teh", not "TeH" or "TEH").
bool is_capitalised(std::u16string_view word);
std::string lower_case(std::string_view word);
// The word with its first letter in title case, the rest as it is.
std::string capitalised(std::string_view word);

// The suggestions for a misspelt word in the order a writer wants them. For a capitalised word the
// suggestions for its lower-case form come capitalised, taken in turn with the word's own (a capitalised
// word is mostly an ordinary word at a sentence's start). A swap of two neighbouring letters that gives a
// word (is_word) comes before every other suggestion, one that keeps the first letter before one that
// moves it ("tset": "test" before "stet"). Repeats and the word itself are left out; nothing is cut.
std::vector<std::string> ordered_suggestions(std::string_view word, const std::vector<std::string>& own,
                                             const std::vector<std::string>& of_lower_case,
                                             const std::function<bool(const std::string&)>& is_word);

}  // namespace mirelpad::app
