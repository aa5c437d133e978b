/*
 * Runs spell checking on one thread that alone owns the backend, the checkers and the word lists.
 * A SpellSender puts requests into a channel, and those that need an answer carry a reply channel
 * on which the caller waits for a limited time. The worker makes the backend and the checkers when
 * they are first needed and drops the checkers when the languages change. The functions after it
 * hold the rules without shared state: which errors count, how suggestions are mixed, and how
 * language tags are matched, named and converted.
 */
#include "app/spell/spell_service.hpp"

#include <algorithm>
#include <cctype>

#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/sync.hpp"

namespace mirelpad::app {
namespace {

constexpr std::string_view TARGET = "mirelpad_lib::spell";

// Sends one request and waits for its answer. No value means either that the channel refused the
// request or that the answer did not come within the limit; the caller cannot tell which.
template <class T>
std::optional<T> ask(core::Channel<SpellRequest>& channel, std::chrono::milliseconds limit,
                     const std::function<SpellRequest(SpellReply<T>)>& request) {
  // Each call gets a reply channel of its own, so an answer that comes too late cannot be taken
  // for that of the next call.
  auto reply = std::make_shared<core::Channel<T>>();
  if (!channel.send(request(reply))) return std::nullopt;
  return reply->receive_for(limit);
}

template <class T>
void answer(const SpellReply<T>& reply, T value) {
  // A job that stopped waiting has dropped its end; the answer is dropped with it.
  if (reply) reply->send(std::move(value));
}

bool contains(const std::vector<std::string>& words, const std::string& word) {
  return std::ranges::find(words, word) != words.end();
}

// The ends are exclusive: a start of 0 with length 5 overlaps a start of 4, but not a start of 5.
bool overlaps(const SpellErrorRange& a, const SpellErrorRange& b) {
  return a.start < b.start + b.length && b.start < a.start + a.length;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 127 can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "sr-Latn-RS" gives "sr". Without a hyphen find returns npos and the whole tag is kept.
std::string primary_subtag(std::string_view tag) { return std::string(tag.substr(0, tag.find('-'))); }

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

std::string icu_locale_id(std::string_view tag) {
  std::string id(tag);
  std::ranges::replace(id, '-', '_');
  return id;
}

}  // namespace

// --- The sending end ---

void SpellSender::ignore(std::string word) { channel_->send(SpellIgnore{std::move(word)}); }

// Carries no reply, so the caller does not wait until the spell thread has taken the new settings.
void SpellSender::configure(std::vector<std::string> languages, std::vector<std::string> words) {
  channel_->send(SpellConfigure{std::move(languages), std::move(words)});
}

std::optional<std::vector<std::string>> SpellSender::supported_languages(std::chrono::milliseconds limit) {
  return ask<std::vector<std::string>>(*channel_, limit, [](auto reply) { return SpellSupportedLanguages{reply}; });
}

std::optional<std::vector<SpellErrors>> SpellSender::check(std::vector<std::string> texts,
                                                           std::chrono::milliseconds limit) {
  // The lambda moves the texts out, which works because ask calls it just once.
  return ask<std::vector<SpellErrors>>(*channel_, limit, [&](auto reply) {
    return SpellCheck{std::move(texts), reply};
  });
}

std::optional<std::vector<std::string>> SpellSender::suggest(std::string word, std::chrono::milliseconds limit) {
  return ask<std::vector<std::string>>(*channel_, limit, [&](auto reply) {
    return SpellSuggest{std::move(word), reply};
  });
}

// --- The spell thread ---

void SpellWorker::serve(SpellRequest request) {
  // The request is visited by reference to non-const so that the branches can move its strings
  // out. The last branch takes what the others leave, so a new kind of request needs its own
  // branch before it.
  std::visit(
      [this](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, SpellIgnore>) {
          // Ignored words last as long as the worker: configure replaces the personal words but
          // leaves this list alone.
          if (!contains(ignored_words_, r.word)) ignored_words_.push_back(std::move(r.word));
        } else if constexpr (std::is_same_v<R, SpellSupportedLanguages>) {
          answer(r.reply, supported_languages());
        } else if constexpr (std::is_same_v<R, SpellCheck>) {
          answer(r.reply, check(r.texts));
        } else if constexpr (std::is_same_v<R, SpellSuggest>) {
          answer(r.reply, suggest(r.word));
        } else {
          configure(std::move(r.languages), std::move(r.words));
        }
      },
      request);
}

SpellBackend* SpellWorker::backend() {
  // Made on first use, and so on the thread that serves the requests. When the maker returns
  // nothing, the next call tries again.
  if (!backend_ && make_backend_) backend_ = make_backend_();
  return backend_.get();
}

std::vector<std::unique_ptr<SpellChecker>>& SpellWorker::checkers() {
  // An engaged optional means the list was built, even if it is empty. Only configure resets it,
  // so languages that failed are not tried again for each text.
  if (checkers_) return *checkers_;
  checkers_.emplace();
  // Without the spell library the list stays empty until the next language change.
  SpellBackend* factory = backend();
  if (!factory) return *checkers_;
  for (const auto& tag : languages_) {
    // A language without a checker is left out and the others still work; words are then judged by
    // the remaining checkers alone.
    if (!factory->is_supported(tag)) {
      core::log_info(TARGET, "Spell check: the system has no checker for {}.", tag);
      continue;
    }
    auto checker = factory->make_checker(tag);
    if (!checker) {
      core::log_warn(TARGET, "Spell check: cannot make a checker for {}: {}", tag, checker.error());
      continue;
    }
    checkers_->push_back(std::move(*checker));
  }
  return *checkers_;
}

std::vector<std::string> SpellWorker::supported_languages() {
  SpellBackend* factory = backend();
  return factory ? sorted_language_tags(factory->supported_languages()) : std::vector<std::string>{};
}

// Gives one answer for each text in the same order, with an empty one for a blank text or when
// there is no checker, so that the caller can match them by position.
std::vector<SpellErrors> SpellWorker::check(const std::vector<std::string>& texts) {
  std::vector<SpellErrors> answers;
  answers.reserve(texts.size());
  for (const auto& text : texts) {
    auto& list = checkers();
    if (list.empty() || is_blank(text)) {
      answers.emplace_back();
      continue;
    }
    const std::u16string wide = utf16_of(text);
    std::vector<SpellErrors> by_checker;
    by_checker.reserve(list.size());
    for (auto& checker : list) {
      SpellErrors kept;
      for (const auto& e : checker->check(wide)) {
        // The sum is made in 64 bits because in 32 bits a start of 4294967295 with length 2 would
        // wrap to 1 and pass. Ranges beyond the text must go, since the later substr throws when
        // the start lies past the end.
        if (e.length != 0 && std::uint64_t{e.start} + e.length <= wide.size()) kept.push_back(e);
      }
      by_checker.push_back(std::move(kept));
    }
    answers.push_back(spell_error_ranges(by_checker, wide, personal_words_, ignored_words_));
  }
  return answers;
}

std::vector<std::string> SpellWorker::suggest(const std::string& word) {
  std::vector<std::vector<std::string>> by_language;
  for (auto& checker : checkers()) {
    auto list = checker->suggest(word);
    // The merged list holds at most MAX_SUGGESTIONS, so longer lists from one language could not
    // add anything.
    if (list.size() > MAX_SUGGESTIONS) list.resize(MAX_SUGGESTIONS);
    by_language.push_back(std::move(list));
  }
  return merge_suggestions(by_language, word);
}

void SpellWorker::configure(std::vector<std::string> languages, std::vector<std::string> words) {
  auto unique = unique_language_tags(languages);
  // The order counts but the case does not. "EN-us" for "en-US" keeps the checkers, while swapping
  // two languages rebuilds them, because the first checker decides which ranges are reported.
  const bool same =
      unique.size() == languages_.size() && std::ranges::equal(unique, languages_, [](const auto& a, const auto& b) {
        return core::equals_ignore_ascii_case(a, b);
      });
  // Only dropped here. The next check or suggest builds the new ones, so several changes in a row
  // cost one build.
  if (!same) checkers_.reset();
  languages_ = std::move(unique);
  // Replaces the earlier list. No rebuild is needed, as personal words are applied to the
  // checkers' results.
  personal_words_ = std::move(words);
}

std::expected<std::shared_ptr<SpellSender>, std::string> start_spell_service(SpellBackendMaker make_backend) {
  auto channel = std::make_shared<core::Channel<SpellRequest>>();
  auto body = [channel, make_backend = std::move(make_backend)]() mutable {
    // Built inside the thread, so that the backend and the checkers are also destroyed on the
    // thread that used them.
    SpellWorker worker(std::move(make_backend));
    while (auto request = channel->receive()) worker.serve(std::move(*request));
  };
  std::string error = core::spawn_required_thread("mirelpad-spell", std::move(body));
  // An empty text means that the thread is running.
  if (!error.empty()) return std::unexpected(std::move(error));
  return std::make_shared<SpellSender>(std::move(channel));
}

// --- The rules ---

SpellErrors spell_error_ranges(const std::vector<SpellErrors>& by_checker, std::u16string_view text,
                               const std::vector<std::string>& personal, const std::vector<std::string>& ignored) {
  SpellErrors out;
  // The code below needs at least one list: front() and begin() + 1 are undefined on an empty
  // vector.
  if (by_checker.empty()) return out;
  for (const auto& error : by_checker.front()) {
    // A word is wrong only if each language marks something overlapping it. In "hello monde"
    // English marks 6 to 11 and French 0 to 5; they do not overlap, so nothing is reported. With
    // one checker there is no other list to ask and its errors all pass this test.
    const bool every_language = std::all_of(by_checker.begin() + 1, by_checker.end(), [&](const SpellErrors& other) {
      return std::ranges::any_of(other, [&](const SpellErrorRange& e) { return overlaps(error, e); });
    });
    if (!every_language) continue;
    // The range counts UTF-16 units, so the word is cut out before it is converted. Both lists are
    // compared exactly, with case.
    const std::string word = utf8_of(text.substr(error.start, error.length));
    if (contains(personal, word) || contains(ignored, word)) continue;
    out.push_back(error);
  }
  return out;
}

std::vector<std::string> merge_suggestions(const std::vector<std::vector<std::string>>& by_language,
                                           const std::string& word) {
  std::vector<std::string> out;
  std::size_t longest = 0;
  for (const auto& list : by_language) longest = std::max(longest, list.size());
  // Takes the first suggestion of each language, then the second, and so on: the lists a, b, c and
  // x give a, x, b, c. No language can push the others off the end with a long list.
  for (std::size_t round = 0; round < longest; ++round) {
    for (const auto& list : by_language) {
      if (round >= list.size()) continue;
      const std::string& candidate = list[round];
      if (candidate == word || contains(out, candidate)) continue;
      out.push_back(candidate);
      // Tested after each addition, so the size cannot step over the limit.
      if (out.size() == MAX_SUGGESTIONS) return out;
    }
  }
  return out;
}

std::vector<std::string> unique_language_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const auto& tag : tags) {
    // The first spelling of a tag stays, and so does the order, which carries the user's
    // preference.
    if (!core::names_contain_ignore_ascii_case(out, tag)) out.push_back(tag);
  }
  return out;
}

std::vector<std::string> sorted_language_tags(std::vector<std::string> tags) {
  // Sorting in small letters brings tags that differ only in case next to each other, so the loop
  // compares with the last one kept. The stable sort lets the earlier spelling win: "en-US",
  // "de-DE", "EN-us" become "de-DE", "en-US".
  std::ranges::stable_sort(tags, [](const auto& a, const auto& b) { return ascii_lower(a) < ascii_lower(b); });
  std::vector<std::string> out;
  for (auto& tag : tags) {
    if (out.empty() || !core::equals_ignore_ascii_case(out.back(), tag)) out.push_back(std::move(tag));
  }
  return out;
}

std::optional<std::string> likely_locale_tag(std::string_view language) {
  if (language.empty()) return std::nullopt;
  const std::string id = icu_locale_id(language);
  char full[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  // For "pt" ICU gives "pt_Latn_BR", from which "pt-BR" is returned; the script is left out.
  uloc_addLikelySubtags(id.c_str(), full, sizeof full, &status);
  if (U_FAILURE(status)) return std::nullopt;
  char lang[ULOC_LANG_CAPACITY] = {};
  char country[ULOC_COUNTRY_CAPACITY] = {};
  uloc_getLanguage(full, lang, sizeof lang, &status);
  uloc_getCountry(full, country, sizeof country, &status);
  // ICU calls do nothing once the status holds a failure, so one test covers both calls above.
  if (U_FAILURE(status) || lang[0] == '\0') return std::nullopt;
  return country[0] == '\0' ? std::string(lang) : std::string(lang) + "-" + country;
}

std::vector<std::string> choose_languages(const std::vector<std::string>& preferred,
                                          const std::vector<std::string>& installed) {
  // Returns a pointer into installed, so the chosen tag has the spelling of the installed one and
  // not that of the preference.
  auto installed_like = [&](std::string_view tag) -> const std::string* {
    for (const auto& t : installed) {
      if (core::equals_ignore_ascii_case(t, tag)) return &t;
    }
    return nullptr;
  };
  std::vector<std::string> chosen;
  // Tries three matches for each preference: the tag itself, the likely region of its language,
  // then the first installed tag of that language. With "en-GB" and "en-US" installed, "en-AU"
  // becomes "en-US" by the second step; with only "de-AT" installed, "de" needs the third.
  for (const auto& tag : preferred) {
    const std::string primary = primary_subtag(tag);
    const std::string* found = installed_like(tag);
    if (!found) found = installed_like(likely_locale_tag(primary).value_or(primary));
    if (!found) {
      for (const auto& t : installed) {
        if (core::equals_ignore_ascii_case(primary_subtag(t), primary)) {
          found = &t;
          break;
        }
      }
    }
    // Two preferences can lead to the same dictionary, such as "en-AU" and "en-US"; it is taken
    // once, at the place of the first.
    if (found && !core::names_contain_ignore_ascii_case(chosen, *found)) chosen.push_back(*found);
  }
  // English comes in only when no preference matched. The result can still be empty if "en-US" is
  // not installed.
  if (chosen.empty()) {
    if (const std::string* english = installed_like("en-US")) chosen.push_back(*english);
  }
  return chosen;
}

std::optional<std::string> bcp47_of_locale(std::string_view locale) {
  // Cuts off the encoding and the modifier: "de_DE.UTF-8" becomes "de-DE", and "C.UTF-8" becomes
  // "C", which names no language.
  std::string_view name = locale.substr(0, locale.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string tag(name);
  std::ranges::replace(tag, '_', '-');
  return tag;
}

std::string spell_language_name(const std::string& tag, std::string_view ui_language) {
  constexpr int32_t CAPACITY = 256;
  UChar name[CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  const std::string display(ui_language);
  const int32_t length = uloc_getDisplayName(icu_locale_id(tag).c_str(), display.c_str(), name, CAPACITY, &status);
  // The tag itself is shown when ICU fails or warns that it fell back to default data, so the
  // caller gets a name in any case.
  if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0 || length > CAPACITY) return tag;
  return utf8_of(std::u16string_view(reinterpret_cast<const char16_t*>(name), static_cast<std::size_t>(length)));
}

std::u16string utf16_of(std::string_view text) {
  // UTF-16 needs no more units than UTF-8 has bytes: a letter of two bytes takes one unit, a
  // character of four bytes takes two. The byte count is therefore room enough, and the string is
  // cut to the real length afterwards.
  std::u16string out(text.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // Broken UTF-8 becomes U+FFFD instead of failing the whole text. ICU only warns when no room is
  // left for a terminator, so the buffer needs none.
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string utf8_of(std::u16string_view text) {
  // Three bytes for each unit is the most that can occur: a Korean syllable is one unit and three
  // bytes, while a surrogate pair is two units and four bytes.
  std::string out(text.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // A lone surrogate also becomes U+FFFD, whose three bytes still fit the estimate.
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, reinterpret_cast<const UChar*>(text.data()),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace mirelpad::app
