#pragma once
// The spell-check service: one thread, "mirelpad-spell", owns every checker and serves the requests that
// arrive over its channel strictly one after another. Other threads only send requests; the ones that
// expect an answer carry a one-shot reply channel and wait on it with a time limit, so a stuck checker
// delays answers but never piles up waiting threads.
//
// Offsets are UTF-16 code units into a chunk's text, which is what the page counts in.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.hpp"

namespace mirelpad::app {

struct SpellErrorRange {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  bool operator==(const SpellErrorRange&) const = default;
};

using SpellErrors = std::vector<SpellErrorRange>;

// The checker of one language.
class SpellChecker {
 public:
  virtual ~SpellChecker() = default;
  // The ranges of the words this language does not know, in text order.
  virtual SpellErrors check(std::u16string_view text) = 0;
  virtual std::vector<std::string> suggest(const std::string& word) = 0;
};

// What makes checkers: the system's spell library behind a small interface, so the service's rules can be
// tested on checkers of their own.
class SpellBackend {
 public:
  virtual ~SpellBackend() = default;
  // BCP 47 tags such as "en-US", in any order.
  virtual std::vector<std::string> supported_languages() = 0;
  virtual bool is_supported(const std::string& tag) = 0;
  virtual std::expected<std::unique_ptr<SpellChecker>, std::string> make_checker(const std::string& tag) = 0;
};

// Makes the backend at its first need; none when the spell library cannot start (tried again later).
using SpellBackendMaker = std::function<std::unique_ptr<SpellBackend>()>;

template <class T>
using SpellReply = std::shared_ptr<core::Channel<T>>;

struct SpellIgnore {
  std::string word;
};
struct SpellSupportedLanguages {
  SpellReply<std::vector<std::string>> reply;
};
struct SpellCheck {
  std::vector<std::string> texts;
  SpellReply<std::vector<SpellErrors>> reply;
};
struct SpellSuggest {
  std::string word;
  SpellReply<std::vector<std::string>> reply;
};
struct SpellConfigure {
  std::vector<std::string> languages;
  std::vector<std::string> words;
};
using SpellRequest = std::variant<SpellIgnore, SpellSupportedLanguages, SpellCheck, SpellSuggest, SpellConfigure>;

inline constexpr std::size_t MAX_SUGGESTIONS = 8;

// The time limits of the waiting calls. A check of the lines around a view takes milliseconds; the page
// gives up on suggestions after 2 s itself.
inline constexpr std::chrono::milliseconds CHECK_WAIT{5000};
inline constexpr std::chrono::milliseconds SUGGEST_WAIT{2000};
inline constexpr std::chrono::milliseconds LANGUAGES_WAIT{5000};

// The sending end of the service's channel. When the last holder lets it go, the channel closes and the
// thread ends after the requests already sent.
class SpellSender {
 public:
  explicit SpellSender(std::shared_ptr<core::Channel<SpellRequest>> channel) : channel_(std::move(channel)) {}
  SpellSender(const SpellSender&) = delete;
  SpellSender& operator=(const SpellSender&) = delete;
  ~SpellSender() { channel_->close(); }

  void ignore(std::string word);
  void configure(std::vector<std::string> languages, std::vector<std::string> words);
  // None when the thread has ended or did not answer in time.
  std::optional<std::vector<std::string>> supported_languages(std::chrono::milliseconds limit = LANGUAGES_WAIT);
  std::optional<std::vector<SpellErrors>> check(std::vector<std::string> texts,
                                                std::chrono::milliseconds limit = CHECK_WAIT);
  std::optional<std::vector<std::string>> suggest(std::string word, std::chrono::milliseconds limit = SUGGEST_WAIT);

 private:
  std::shared_ptr<core::Channel<SpellRequest>> channel_;
};

// The state of the spell thread (no lock: only that thread touches it) and how it serves one request.
class SpellWorker {
 public:
  explicit SpellWorker(SpellBackendMaker make_backend) : make_backend_(std::move(make_backend)) {}
  void serve(SpellRequest request);

 private:
  SpellBackend* backend();
  std::vector<std::unique_ptr<SpellChecker>>& checkers();
  std::vector<std::string> supported_languages();
  std::vector<SpellErrors> check(const std::vector<std::string>& texts);
  std::vector<std::string> suggest(const std::string& word);
  void configure(std::vector<std::string> languages, std::vector<std::string> words);

  SpellBackendMaker make_backend_;
  std::unique_ptr<SpellBackend> backend_;
  std::optional<std::vector<std::unique_ptr<SpellChecker>>> checkers_;
  std::vector<std::string> languages_;
  std::vector<std::string> personal_words_;
  std::vector<std::string> ignored_words_;
};

// Starts "mirelpad-spell" serving requests until every sender is gone; the error text when the thread
// cannot start.
std::expected<std::shared_ptr<SpellSender>, std::string> start_spell_service(SpellBackendMaker make_backend);

// The rules of the service, kept apart so they can be tested without a checker.

// Keeps the first checker's errors that every other checker also reports (overlapping), then drops the
// words that the personal or the ignored words hold (exact comparison).
SpellErrors spell_error_ranges(const std::vector<SpellErrors>& by_checker, std::u16string_view text,
                               const std::vector<std::string>& personal, const std::vector<std::string>& ignored);

// Round by round across the languages: the first of each, then the second of each, ...; repeats and the
// word itself are skipped; at most eight.
std::vector<std::string> merge_suggestions(const std::vector<std::vector<std::string>>& by_language,
                                           const std::string& word);

// The first tag of each group of tags that are equal ignoring ASCII case, in order.
std::vector<std::string> unique_language_tags(const std::vector<std::string>& tags);
// Sorted by lower-case form, each run of tags equal ignoring ASCII case reduced to its first.
std::vector<std::string> sorted_language_tags(std::vector<std::string> tags);

// The spell languages for the user's preferred interface languages (BCP 47 tags, best first) among the
// installed ones: the same tag, else the likely full locale of its primary language, else any tag of that
// primary language; "en-US" when nothing matched and it is installed.
std::vector<std::string> choose_languages(const std::vector<std::string>& preferred,
                                          const std::vector<std::string>& installed);

// The likely full locale of a language subtag as a BCP 47 tag ("de" -> "de-DE"); none when unknown.
std::optional<std::string> likely_locale_tag(std::string_view language);

// A locale text of the environment ("de_DE.UTF-8", "en", "C") as a BCP 47 tag; none for C and POSIX.
std::optional<std::string> bcp47_of_locale(std::string_view locale);

// The language's name for a person, in the interface language ("English (United States)"); the tag
// itself when it has none.
std::string spell_language_name(const std::string& tag, std::string_view ui_language);

// UTF-8 and UTF-16 conversions of the service (invalid sequences become U+FFFD).
std::u16string utf16_of(std::string_view text);
std::string utf8_of(std::u16string_view text);

}  // namespace mirelpad::app
