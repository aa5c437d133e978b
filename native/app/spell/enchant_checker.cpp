/*
 * Marks misspelt words by cutting a text with ICU's word breaks, leaving out words that are not
 * for the dictionary, and asking Enchant about the rest. The backend makes one checker for each
 * language asked of it, and the checkers share its broker through a shared pointer, so the broker
 * outlives the dictionaries taken from it. Tags are turned into Enchant's form on the way in and
 * back on the way out. Suggestions take the same word form as the check, so both ask the
 * dictionary about the same spelling.
 */
#include "app/spell/enchant_checker.hpp"

#include <algorithm>

#include <enchant.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>

#include "app/spell/spell_words.hpp"

namespace mirelpad::app {
namespace {

// Enchant names dictionaries "en_US"; the page and the settings speak BCP 47.
std::string enchant_tag(std::string_view tag) {
  std::string out(tag);
  std::ranges::replace(out, '-', '_');
  return out;
}

std::string bcp47_tag(std::string_view tag) {
  std::string out(tag);
  std::ranges::replace(out, '_', '-');
  return out;
}

// The script a dictionary's language is written in ("en-US": Latin), or none when ICU cannot tell.
UScriptCode script_of_language(std::string_view tag) {
  // ICU fills in what the tag leaves out: "en-US" goes in as "en_US", comes back as "en_Latn_US",
  // and its "Latn" gives the Latin code. A failure at any step ends in USCRIPT_INVALID_CODE, which
  // turns off the script test in is_checked_word.
  UErrorCode status = U_ZERO_ERROR;
  char full[ULOC_FULLNAME_CAPACITY] = {};
  uloc_addLikelySubtags(enchant_tag(tag).c_str(), full, sizeof full, &status);
  char script[ULOC_SCRIPT_CAPACITY] = {};
  if (U_SUCCESS(status)) uloc_getScript(full, script, sizeof script, &status);
  UScriptCode codes[1] = {USCRIPT_INVALID_CODE};
  if (U_SUCCESS(status) && script[0] != '\0') uscript_getCode(script, codes, 1, &status);
  return U_SUCCESS(status) ? codes[0] : USCRIPT_INVALID_CODE;
}

// Whether a word is one for the dictionary, as the desktop's own checkers judge it: words with a digit in
// them ("1a", "9858a") and words in capitals ("CJK") are names and codes rather than misspellings, and a word
// in another script than the dictionary's (Korean text against an English one) is none of its business.
bool is_checked_word(std::u16string_view word, UScriptCode dictionary_script) {
  bool upper = false;
  bool lower = false;
  // U16_NEXT moves i on by one or two units, so a surrogate pair is judged as one character.
  for (std::size_t i = 0; i < word.size();) {
    UChar32 c = 0;
    U16_NEXT(word.data(), i, word.size(), c);
    if ((U_GET_GC_MASK(c) & U_GC_N_MASK) != 0) return false;
    upper = upper || u_isUUppercase(c);
    lower = lower || u_isULowercase(c);
    // Apostrophes and other signs that are not letters say nothing about the script.
    if (!u_isalpha(c) || dictionary_script == USCRIPT_INVALID_CODE) continue;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    // Common and inherited characters are used with many scripts, so they do not count against the
    // word.
    if (U_SUCCESS(status) && script != USCRIPT_COMMON && script != USCRIPT_INHERITED && script != dictionary_script) {
      return false;
    }
  }
  // "CJK" has capitals only and gives false; "Word" has a small letter and gives true. A word in a
  // script without case, such as Hebrew, has neither and must still be checked, hence the second
  // half.
  return lower || !upper;
}

// Sole owner of the Enchant broker. Copying is off because two copies would free the same broker.
class Broker {
 public:
  Broker() : broker_(enchant_broker_init()) {}
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;
  ~Broker() {
    if (broker_) enchant_broker_free(broker_);
  }
  EnchantBroker* get() const { return broker_; }

 private:
  EnchantBroker* broker_;
};

class WordBreaks {
 public:
  WordBreaks() {
    UErrorCode status = U_ZERO_ERROR;
    breaks_ = ubrk_open(UBRK_WORD, "", nullptr, 0, &status);
    // A null iterator makes each_word find nothing, so the checker then marks no word at all.
    if (U_FAILURE(status)) breaks_ = nullptr;
  }
  WordBreaks(const WordBreaks&) = delete;
  WordBreaks& operator=(const WordBreaks&) = delete;
  ~WordBreaks() {
    if (breaks_) ubrk_close(breaks_);
  }

  // Calls found(start, end) for each word made of letters, in text order.
  template <class Found>
  void each_word(std::u16string_view text, Found found) {
    if (!breaks_) return;
    UErrorCode status = U_ZERO_ERROR;
    // ICU reads the text in place, so it has to stay alive until the loop ends.
    ubrk_setText(breaks_, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return;
    int32_t start = ubrk_first(breaks_);
    // Boundaries also enclose spaces and signs. In "Hi, you" they lie at 0, 2, 3, 4 and 7, and
    // only 0 to 2 and 4 to 7 are reported.
    for (int32_t end = ubrk_next(breaks_); end != UBRK_DONE; start = end, end = ubrk_next(breaks_)) {
      const int32_t status_rule = ubrk_getRuleStatus(breaks_);
      // Numbers, kana and ideographs have a status outside the letter range and are passed over.
      if (status_rule >= UBRK_WORD_LETTER && status_rule < UBRK_WORD_LETTER_LIMIT) found(start, end);
    }
  }

 private:
  UBreakIterator* breaks_ = nullptr;
};

class EnchantChecker final : public SpellChecker {
 public:
  // Takes over the dictionary, which must come from this same broker because the destructor gives
  // it back there.
  EnchantChecker(std::shared_ptr<Broker> broker, EnchantDict* dict, const std::string& tag)
      : broker_(std::move(broker)), dict_(dict), script_(script_of_language(tag)), alphabet_(tag) {}
  EnchantChecker(const EnchantChecker&) = delete;
  EnchantChecker& operator=(const EnchantChecker&) = delete;
  // The body runs before the members go, so broker_ is still alive when the dictionary is returned
  // to it.
  ~EnchantChecker() override { enchant_broker_free_dict(broker_->get(), dict_); }

  SpellErrors check(std::u16string_view text) override {
    SpellErrors errors;
    breaks_.each_word(text, [&](int32_t start, int32_t end) {
      const std::u16string word =
          dictionary_form(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
      if (!is_checked_word(word, script_) || !misspelt(word)) return;
      // A word spelt with letters the language borrows is as right as the dictionary's plain form of it.
      if (auto plain = alphabet_.folded(word); plain && !misspelt(*plain)) return;
      // The range is that of the text as it was passed in, not of the dictionary form, whose
      // length may differ.
      errors.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)});
    });
    return errors;
  }

  std::vector<std::string> suggest(const std::string& word) override {
    const std::string form = utf8_of(dictionary_form(utf16_of(word)));
    if (form.empty()) return {};
    // A capitalised word, as at the start of a sentence, is looked up in small letters as well, so
    // that suggestions found only for that form are not missed.
    const std::vector<std::string> of_lower_case =
        is_capitalised(utf16_of(form)) ? suggestions(lower_case(form)) : std::vector<std::string>{};
    // The last argument lets the ordering ask whether a candidate is itself accepted. A word
    // Enchant cannot judge counts as accepted here.
    auto out = ordered_suggestions(form, suggestions(form), of_lower_case,
                                   [this](const std::string& w) { return !misspelt(utf16_of(w)); });
    if (out.size() > MAX_SUGGESTIONS) out.resize(MAX_SUGGESTIONS);
    return out;
  }

 private:
  // Above 0: misspelt; below 0: Enchant could not tell, which marks nothing.
  bool misspelt(std::u16string_view word) const {
    const std::string text = utf8_of(word);
    return enchant_dict_check(dict_, text.data(), static_cast<ssize_t>(text.size())) > 0;
  }

  // Every suggestion of the dictionary, in its order.
  std::vector<std::string> suggestions(const std::string& word) const {
    std::vector<std::string> out;
    std::size_t count = 0;
    // The list belongs to Enchant, so its strings are copied before it is freed. A null list means
    // no suggestions and needs no freeing.
    char** list = enchant_dict_suggest(dict_, word.data(), static_cast<ssize_t>(word.size()), &count);
    if (!list) return out;
    for (std::size_t i = 0; i < count; ++i) {
      if (list[i]) out.emplace_back(list[i]);
    }
    enchant_dict_free_string_list(dict_, list);
    return out;
  }

  std::shared_ptr<Broker> broker_;
  EnchantDict* dict_;
  UScriptCode script_;
  Alphabet alphabet_;
  // Holds the position in the current text, so one checker can go through only one text at a time.
  WordBreaks breaks_;
};

class EnchantBackend final : public SpellBackend {
 public:
  explicit EnchantBackend(std::shared_ptr<Broker> broker) : broker_(std::move(broker)) {}

  std::vector<std::string> supported_languages() override {
    std::vector<std::string> tags;
    // Enchant takes a plain C function, so the lambda captures nothing and reaches the list
    // through the data pointer.
    enchant_broker_list_dicts(
        broker_->get(),
        [](const char* tag, const char*, const char*, const char*, void* data) {
          static_cast<std::vector<std::string>*>(data)->push_back(bcp47_tag(tag));
        },
        &tags);
    return tags;
  }

  bool is_supported(const std::string& tag) override {
    return enchant_broker_dict_exists(broker_->get(), enchant_tag(tag).c_str()) != 0;
  }

  std::expected<std::unique_ptr<SpellChecker>, std::string> make_checker(const std::string& tag) override {
    EnchantDict* dict = enchant_broker_request_dict(broker_->get(), enchant_tag(tag).c_str());
    if (!dict) {
      // Copied into a string at once, because the message belongs to the broker and a later call
      // can replace it.
      const char* error = enchant_broker_get_error(broker_->get());
      return std::unexpected(std::string(error ? error : "no dictionary"));
    }
    return std::make_unique<EnchantChecker>(broker_, dict, tag);
  }

 private:
  std::shared_ptr<Broker> broker_;
};

}  // namespace

std::unique_ptr<SpellBackend> make_enchant_backend() {
  auto broker = std::make_shared<Broker>();
  // A broker that did not start is reported as no backend, so the classes above can use the
  // pointer without testing it.
  if (!broker->get()) return nullptr;
  return std::make_unique<EnchantBackend>(std::move(broker));
}

}  // namespace mirelpad::app
