// The spell service: its rules on checkers of the test's own, the real Enchant checkers on the installed
// Hunspell dictionaries, and the shell's relays of the page's spell messages.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "app/link/dispatcher.hpp"
#include "app/shell/shell_settings.hpp"
#include "app/shell/shell_spell.hpp"
#include "app/spell/enchant_checker.hpp"
#include "app/spell/spell_service.hpp"
#include "app/spell/spell_words.hpp"
#include "app/tests/recording_channel.hpp"
#include "app/tests/test_shell.hpp"

namespace mirelpad::app {
namespace {

namespace fs = std::filesystem;
using testing_support::RecordingChannel;
using Strings = std::vector<std::string>;

// A language that knows every word but the ones it is given, reporting them by their place in the text.
struct FakeLanguage {
  // Looked up as plain substrings, so an entry is also found inside a longer word.
  Strings unknown;
  Strings suggestions;
};

// One instance is shared by the backend, its checkers and the test. The counters are atomic
// because the spell thread raises them while the test thread reads them.
struct FakeCounts {
  std::atomic<int> made{0};
  std::atomic<int> checks{0};
};

class FakeChecker final : public SpellChecker {
 public:
  FakeChecker(FakeLanguage language, std::shared_ptr<FakeCounts> counts)
      : language_(std::move(language)), counts_(std::move(counts)) {}
  // Searching on from at + 1 finds repeats of a word as well. The ranges count UTF-16 units, since
  // both the text and the searched word are UTF-16.
  SpellErrors check(std::u16string_view text) override {
    ++counts_->checks;
    SpellErrors out;
    for (const auto& word : language_.unknown) {
      const std::u16string wide = utf16_of(word);
      for (auto at = text.find(wide); at != std::u16string_view::npos; at = text.find(wide, at + 1)) {
        out.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(wide.size())});
      }
    }
    // The loop collects hits word by word, so without the sort a later word's early hit would come
    // after an earlier word's late one.
    std::ranges::sort(out, {}, &SpellErrorRange::start);
    return out;
  }
  // The word asked about plays no part: a test gets back the list it put in.
  Strings suggest(const std::string&) override { return language_.suggestions; }

 private:
  FakeLanguage language_;
  std::shared_ptr<FakeCounts> counts_;
};

class FakeBackend final : public SpellBackend {
 public:
  FakeBackend(std::map<std::string, FakeLanguage> languages, std::shared_ptr<FakeCounts> counts)
      : languages_(std::move(languages)), counts_(std::move(counts)) {}
  // The map hands out its keys in sorted order, so de-DE comes before en-US however a test lists
  // them.
  Strings supported_languages() override {
    Strings out;
    for (const auto& [tag, _] : languages_) out.push_back(tag);
    return out;
  }
  // This lookup is case-sensitive, unlike the tag comparison the service tests expect.
  bool is_supported(const std::string& tag) override { return languages_.contains(tag); }
  // Counts each checker made, which lets a test tell kept checkers from rebuilt ones. The tag must
  // be a known one, because at() throws for a missing key.
  std::expected<std::unique_ptr<SpellChecker>, std::string> make_checker(const std::string& tag) override {
    ++counts_->made;
    return std::make_unique<FakeChecker>(languages_.at(tag), counts_);
  }

 private:
  std::map<std::string, FakeLanguage> languages_;
  std::shared_ptr<FakeCounts> counts_;
};

struct Service {
  std::shared_ptr<FakeCounts> counts = std::make_shared<FakeCounts>();
  std::shared_ptr<SpellSender> sender;
};

// Starts a real service on fake languages and returns it with the counters its backend and
// checkers raise.
Service fake_service(std::map<std::string, FakeLanguage> languages) {
  Service service;
  auto counts = service.counts;
  // Captured by value, because the factory and the backend it makes must not refer to this
  // function's locals after it returns.
  auto started = start_spell_service([languages, counts] { return std::make_unique<FakeBackend>(languages, counts); });
  EXPECT_TRUE(started.has_value());
  service.sender = *started;
  return service;
}

TEST(SpellRules, AWordIsAnErrorOnlyWhenEveryLanguageMarksIt) {
  const std::u16string text = u"Das Haus is teh best";
  const SpellErrors english = {{0, 3}, {4, 4}, {12, 3}};  // Das, Haus, teh
  const SpellErrors german = {{9, 2}, {12, 3}, {16, 4}};  // is, teh, best
  // Das and Haus are marked by English alone, is and best by German alone. Range {12, 3} is in
  // both lists and is what remains.
  EXPECT_EQ(spell_error_ranges({english, german}, text, {}, {}), (SpellErrors{{12, 3}}));
  // The first checker's range is the one kept, even where the other reports a wider one.
  EXPECT_EQ(spell_error_ranges({{{12, 3}}, {{10, 8}}}, text, {}, {}), (SpellErrors{{12, 3}}));
  // With a single checker its own errors decide. Haus is dropped by the first word list and Das by
  // the second, which leaves teh.
  EXPECT_EQ(spell_error_ranges({english}, text, {"Haus"}, {"Das"}), (SpellErrors{{12, 3}}));
  // No checkers means no errors, although "every language marks it" would hold for any word when
  // there are none.
  EXPECT_EQ(spell_error_ranges({}, text, {}, {}), SpellErrors{});
}

TEST(SpellRules, SuggestionsAreTakenInTurnAcrossLanguagesUpToEight) {
  const std::vector<Strings> three = {
      {"a1", "a2", "a3", "a4", "a5"}, {"b1", "b2", "b3", "b4", "b5"}, {"c1", "c2", "c3", "c4", "c5"}};
  // Two full rounds over the three lists give six entries, and the third round stops after a3 and
  // b3, at eight.
  EXPECT_EQ(merge_suggestions(three, "x"), (Strings{"a1", "b1", "c1", "a2", "b2", "c2", "a3", "b3"}));
  // Repeats and the word itself are skipped; a shorter list just runs out.
  EXPECT_EQ(merge_suggestions({{"This", "Thus"}, {"This", "thsi", "Tisch", "Thor"}}, "thsi"),
            (Strings{"This", "Thus", "Tisch", "Thor"}));
}

TEST(SpellWords, WordsTakeTheFormDictionariesSpellAndBorrowedLettersFoldToTheAlphabet) {
  // "cafe" and a combining acute accent is "café"; a soft hyphen and a joiner inside a word are not letters.
  EXPECT_EQ(dictionary_form(u"cafe\u0301"), u"caf\u00E9");
  EXPECT_EQ(dictionary_form(u"hy\u00ADphen\u200Dated"), u"hyphenated");
  struct Case {
    const char* tag;
    std::u16string word;
    // Empty when folding gives no other word to try, as for "plain", which has nothing to fold.
    std::optional<std::u16string> folded;
  };
  const std::vector<Case> cases = {
      {"en-US", u"caf\u00E9", u"cafe"},
      {"en-US", u"R\u00E9sum\u00E9", u"Resume"},
      {"en-US", u"na\u00EFve", u"naive"},
      {"en-US", u"plain", std::nullopt},
      // A letter without a plain form in the alphabet stays borrowed.
      {"en-US", u"encyclop\u00E6dia", std::nullopt},
      // German's own umlauts are letters of their own; only the borrowed accent folds.
      {"de-DE", u"H\u00FCte", std::nullopt},
      {"de-DE", u"Caf\u00E9", u"Cafe"},
      {"de-DE", u"M\u00FCll\u00E9", u"M\u00FClle"},
      // A language ICU has no letters for folds nothing.
      {"xx-YY", u"caf\u00E9", std::nullopt},
  };
  // An alphabet is built per case from the tag alone, so the same é folds under en-US and de-DE
  // but not under xx-YY.
  for (const Case& c : cases) {
    EXPECT_EQ(Alphabet(c.tag).folded(c.word), c.folded) << c.tag << " " << utf8_of(c.word);
  }
}

TEST(SpellWords, SwapsOfNeighboursComeFirstAndCapitalisedWordsGetCapitalisedSuggestions) {
  // Stands in for the dictionary when a swap is tested, and is case-sensitive, hence both The and
  // the. Having both stet and test gives "tset" two valid swaps.
  const std::set<std::string> words = {"The", "the", "test", "stet", "This", "this", "Eh", "eh"};
  auto is_word = [&](const std::string& w) { return words.contains(w); };
  struct Case {
    const char* word;
    // In order: what the dictionary suggests for the word itself, what it suggests for its
    // lower-case form, and the expected merged list.
    Strings own, of_lower_case, ordered;
  };
  // In the first case The leads as the swap of e and h. The lists hold seven entries, but Eh is in
  // both once capitalised, so six come out.
  const std::vector<Case> cases = {
      // The dictionary's own order, the lower-case word's suggestions taken in turn and capitalised.
      {"Teh", {"Te", "Th", "Eh", "Tet"}, {"the", "eh", "teth"}, {"The", "Te", "Eh", "Th", "Teth", "Tet"}},
      // Both swaps give words: the one that keeps the first letter comes first.
      {"tset", {"stet", "test", "set"}, {}, {"test", "stet", "set"}},
      {"Thsi", {"Thai", "Th si", "This"}, {"this"}, {"This", "Thai", "Th si"}},
      // A swap the dictionary did not offer still comes first; the word itself is never offered.
      {"hte", {"ht", "hte", "he"}, {}, {"the", "ht", "he"}},
      {"Zorblat", {}, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ordered_suggestions(c.word, c.own, c.of_lower_case, is_word), c.ordered) << c.word;
  }
  // Capitalised means one capital at the start and small letters after it, so the second capital
  // in TeH rules it out.
  EXPECT_TRUE(is_capitalised(u"Teh"));
  EXPECT_FALSE(is_capitalised(u"TeH"));
  EXPECT_FALSE(is_capitalised(u"teh"));
  // Case changes must reach letters outside ASCII. Only the first é of été is raised, while ÉTÉ is
  // lowered as a whole.
  EXPECT_EQ(capitalised("\u00E9t\u00E9"), "\u00C9t\u00E9");
  EXPECT_EQ(lower_case("\u00C9T\u00C9"), "\u00E9t\u00E9");
}

TEST(SpellRules, LanguageTagsAreReducedIgnoringAsciiCase) {
  // The first spelling of a tag wins and the given order stays: DE-de and en-us fall to the
  // entries before them.
  EXPECT_EQ(unique_language_tags({"de-DE", "en-US", "DE-de", "en-us"}), (Strings{"de-DE", "en-US"}));
  // Sorting also removes repeats, so four tags become three and de-DE keeps its first spelling.
  EXPECT_EQ(sorted_language_tags({"en-US", "de-DE", "DE-de", "de-AT"}), (Strings{"de-AT", "de-DE", "en-US"}));
}

TEST(SpellRules, TheLanguagesFollowThePreferredInterfaceLanguages) {
  struct Case {
    Strings preferred, installed, chosen;
  };
  // In the second case en-GB is not installed and becomes en-US. EN-us and en both lead to en-US,
  // which is listed once in its installed spelling. When nothing matches, en-US is the fallback if
  // installed, otherwise the choice is empty.
  const std::vector<Case> cases = {
      // Not installed as such: the likely locale of "de" is de-DE.
      {{"de-AT"}, {"de-DE", "en-US"}, {"de-DE"}},
      {{"de-CH", "en-GB"}, {"de-CH", "de-DE", "en-US"}, {"de-CH", "en-US"}},
      // Any installed tag of the primary language when the likely one is missing.
      {{"de-AT"}, {"de-LU", "en-US"}, {"de-LU"}},
      {{"EN-us", "en"}, {"en-US"}, {"en-US"}},
      {{"fr-FR"}, {"de-DE", "en-US"}, {"en-US"}},
      {{"fr-FR"}, {"de-DE"}, {}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_languages(c.preferred, c.installed), c.chosen) << ::testing::PrintToString(c.preferred);
  }
  // The encoding and the modifier are cut off and the underscore becomes a hyphen. The C locale
  // names no language, so it gives no tag.
  EXPECT_EQ(bcp47_of_locale("de_AT.UTF-8@euro"), "de-AT");
  EXPECT_EQ(bcp47_of_locale("C.UTF-8"), std::nullopt);
}

TEST(SpellWorkerTest, ChecksFilterRepeatsAndKeepCheckersAcrossACaseOnlyChange) {
  auto service = fake_service({{"en-US", {{"Haus", "teh"}, {}}}, {"de-DE", {{"teh", "best"}, {}}}});
  auto& spell = *service.sender;
  EXPECT_EQ(spell.check({"teh"}).value(), (std::vector<SpellErrors>{{}})) << "no languages before Configure";
  // Four tags make two checkers: EN-us repeats en-US and xx-XX is unsupported.
  spell.configure({"en-US", "de-DE", "EN-us", "xx-XX"}, {});
  // English marks Haus and teh, German teh and best, so teh at 12 is left. Blank texts still get
  // an empty entry, which keeps answers lined up with the texts.
  auto answer = spell.check({"Das Haus is teh best", "   ", ""}).value();
  EXPECT_EQ(answer, (std::vector<SpellErrors>{{{12, 3}}, {}, {}}));
  const int checks = service.counts->checks;
  // One text that is not blank, times two checkers.
  EXPECT_EQ(checks, 2) << "blank texts reach no checker";
  EXPECT_EQ(service.counts->made, 2) << "the unsupported tag makes no checker";

  spell.configure({"EN-US", "de-de"}, {"teh"});
  EXPECT_EQ(spell.check({"teh"}).value(), (std::vector<SpellErrors>{{}})) << "a personal word";
  EXPECT_EQ(service.counts->made, 2) << "the same languages in other case keep their checkers";

  // The new configuration replaces the personal words too, so teh counts as an error again.
  spell.configure({"de-DE"}, {});
  spell.ignore("best");
  spell.ignore("best");
  // German marks teh at 0 and best at 4. The ignored best is dropped, and ignoring it twice
  // changes nothing.
  EXPECT_EQ(spell.check({"teh best"}).value(), (std::vector<SpellErrors>{{{0, 3}}}));
  // Two checkers from the first list and one for the new one.
  EXPECT_EQ(service.counts->made, 3) << "another language list makes its checkers again";
}

TEST(SpellWorkerTest, SuggestionsAndLanguagesComeFromTheCheckers) {
  auto service = fake_service({{"en-US", {{}, {"This", "Thus"}}}, {"de-DE", {{}, {"Tisch", "This"}}}});
  auto& spell = *service.sender;
  EXPECT_EQ(spell.supported_languages().value(), (Strings{"de-DE", "en-US"}));
  EXPECT_EQ(spell.suggest("Thsi").value(), Strings{}) << "no checkers before Configure";
  spell.configure({"en-US", "de-DE"}, {});
  // The rounds follow the configured order, English first: This and Tisch, then Thus, while
  // German's own This is skipped as a repeat.
  EXPECT_EQ(spell.suggest("Thsi").value(), (Strings{"This", "Tisch", "Thus"}));
}

TEST(SpellWorkerTest, AStuckCheckerDelaysAnswersButNoWaitOutlastsItsLimit) {
  // The stuck checker holds a reference to this flag. It is declared before the sender, so it is
  // destroyed after it.
  std::atomic<bool> release{false};
  class Stuck final : public SpellChecker {
   public:
    explicit Stuck(std::atomic<bool>& release) : release_(release) {}
    // Blocks the thread that runs the check until the test sets the flag, as a hanging dictionary
    // would.
    SpellErrors check(std::u16string_view) override {
      while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // A range no other path here produces, so the last expectation proves that this checker
      // answered.
      return {{0, 1}};
    }
    Strings suggest(const std::string&) override { return {}; }
    std::atomic<bool>& release_;
  };
  class StuckBackend final : public SpellBackend {
   public:
    explicit StuckBackend(std::atomic<bool>& release) : release_(release) {}
    Strings supported_languages() override { return {"en-US"}; }
    bool is_supported(const std::string&) override { return true; }
    std::expected<std::unique_ptr<SpellChecker>, std::string> make_checker(const std::string&) override {
      return std::make_unique<Stuck>(release_);
    }
    std::atomic<bool>& release_;
  };
  auto sender = start_spell_service([&release] { return std::make_unique<StuckBackend>(release); }).value();
  sender->configure({"en-US"}, {});
  const auto began = std::chrono::steady_clock::now();
  // An empty optional means the limit passed without an answer, which differs from an answer
  // without errors.
  EXPECT_EQ(sender->check({"x"}, std::chrono::milliseconds(100)), std::nullopt);
  // Far above the 100 ms limit, so a slow machine still passes.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  // Has to come before the next check, which cannot be served while the thread is still in the
  // first one.
  release = true;
  // The thread goes on: the late answer was dropped and the next request is served.
  EXPECT_EQ(sender->check({"y"}).value(), (std::vector<SpellErrors>{{{0, 1}}}));
}

// The real checkers on the Hunspell dictionaries that bootstrap installs.
class EnchantTest : public ::testing::Test {
 protected:
  // Skipping here keeps the test body from running, so the tests may use the backend and both
  // languages without asking again.
  void SetUp() override {
    backend = make_enchant_backend();
    if (!backend || !backend->is_supported("en-US") || !backend->is_supported("de-DE")) {
      GTEST_SKIP() << "the en-US and de-DE dictionaries are not installed";
    }
  }
  std::unique_ptr<SpellBackend> backend;
};

TEST_F(EnchantTest, ErrorsAreWordRangesInUtf16UnitsOfTheWordsADictionaryChecks) {
  auto english = backend->make_checker("en-US").value();
  struct Case {
    std::u16string text;
    SpellErrors errors;
  };
  // A combining accent takes a unit of its own. In the line with the borrowed words the second
  // café is therefore five units long, and cafée starts at 36.
  const std::vector<Case> cases = {
      {u"Thsi is a tset", {{0, 4}, {10, 4}}},
      // A character outside the Basic Multilingual Plane counts two units; numbers and marks are no words.
      {u"\U0001F600 42 tset!", {{6, 4}}},
      {u"It's a well-known fact, dont't you think?", {{24, 6}}},
      // Words with digits, words in capitals and words in another script are left alone, as the desktop's
      // checkers leave them; one capital is a sentence's start, and a capital inside a word is checked too.
      {u"Tokens 1a and 9858a, CJK and NATO", {}},
      {u"\uD55C\uAD6D\uC5B4 \uD14D\uC2A4\uD2B8 tset", {{8, 4}}},
      {u"\u041F\u0440\u0438\u0432\u0435\u0442 Tset", {{7, 4}}},
      {u"Thsi is TSet", {{0, 4}, {8, 4}}},
      // Words with letters outside ASCII are whole words: English borrows "café", "naïve" and "résumé" (also
      // typed with combining accents); a misspelling among them is still marked.
      {u"A caf\u00E9 for na\u00EFve r\u00E9sum\u00E9s, cafe\u0301 and caf\u00E9e", {{36, 5}}},
      {u"Gr\u00F6\u00DFe tset", {{0, 5}, {6, 4}}},
  };
  for (const Case& c : cases) EXPECT_EQ(english->check(c.text), c.errors) << utf8_of(c.text);
  auto german = backend->make_checker("de-DE").value();
  // Madchen without its umlaut is a different word and is marked, starting at 5 + 1 + 7 + 1 = 14.
  // Café passes, although its é is borrowed in German too.
  EXPECT_EQ(german->check(u"Gr\u00F6\u00DFe M\u00E4dchen Madchen Caf\u00E9"), (SpellErrors{{14, 7}}));
  struct Suggested {
    const char* word;
    // Just the start of the list is compared, since what follows depends on the installed
    // dictionary.
    Strings first;
  };
  // A swap of two neighbours comes first; a capitalised word gets capitalised suggestions.
  const std::vector<Suggested> suggested = {
      {"Teh", {"The"}},   {"teh", {"the"}}, {"Thsi", {"This"}},
      {"tset", {"test"}}, {"hte", {"the"}}, {"Recieve", {"Receive"}},
  };
  for (const Suggested& c : suggested) {
    auto suggestions = english->suggest(c.word);
    EXPECT_LE(suggestions.size(), MAX_SUGGESTIONS);
    // Has to stop the test when the list is too short, because the next line steps that far past
    // begin().
    ASSERT_GE(suggestions.size(), c.first.size()) << c.word;
    EXPECT_EQ(Strings(suggestions.begin(), suggestions.begin() + c.first.size()), c.first) << c.word;
    // A suggestion that equals its own capitalised form already starts with a capital.
    if (is_capitalised(utf16_of(c.word))) {
      for (const auto& s : suggestions) EXPECT_EQ(s, capitalised(s)) << c.word;
    }
  }
  const Strings supported = backend->supported_languages();
  // The machine may have more dictionaries, so the test looks for one tag and does not compare the
  // whole list.
  EXPECT_NE(std::ranges::find(supported, "de-DE"), supported.end());
}

// Runs the real checkers behind the service, which takes UTF-8 text but answers in UTF-16 units.
TEST_F(EnchantTest, EnglishAndGermanTogetherMarkOnlyWhatNeitherKnows) {
  auto sender = start_spell_service(make_enchant_backend).value();
  sender->configure({"en-US", "de-DE"}, {});
  const std::string line = "Größe: Das Haus is teh best";
  auto answer = sender->check({line}).value();
  ASSERT_EQ(answer.size(), 1u);
  ASSERT_EQ(answer[0].size(), 1u);
  // The line must be converted before cutting: ö and ß take two bytes each in UTF-8, so teh is at
  // byte 21 but at unit 19.
  EXPECT_EQ(utf8_of(utf16_of(line).substr(answer[0][0].start, answer[0][0].length)), "teh");
  EXPECT_EQ(answer[0][0], (SpellErrorRange{19, 3}));
}

class SpellRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing_support::fresh_test_folder("mirelpad-spell-");
    shell = testing_support::make_test_shell(dir, std::make_shared<PageLink>());
    page = std::make_shared<RecordingChannel>();
    shell->page_link->connect(page);
    shell->page_link->ready();
    // Both languages mark the same two words, because a word known to either would be no error.
    // Suggestions come from English alone.
    service = fake_service({{"en-US", {{"tset", "Thsi"}, {"This"}}}, {"de-DE", {{"tset", "Thsi"}, {}}}});
    shell->spell = service.sender;
    // The lock is a temporary released at the end of this statement, so the next one can lock the
    // state again. Writing the field does not configure the service; the push does.
    core::lock(shell->state)->settings.spellcheck.languages = Strings{"en-US", "de-DE"};
    push_spell_settings(*shell, *core::lock(shell->state));
  }
  void TearDown() override { fs::remove_all(dir); }

  // Spell answers come from another thread, so this polls for up to two seconds. It returns
  // whatever has arrived by then, which is why callers check the size themselves.
  std::vector<Json> wait_for(std::string_view type, std::size_t count = 1) {
    for (int i = 0; i < 400 && page->of_type(type).size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return page->of_type(type);
  }

  fs::path dir;
  ShellRef shell;
  std::shared_ptr<RecordingChannel> page;
  Service service;
};

TEST_F(SpellRelayTest, SpellResultsEchoTheIdsAndGoEmptyWhileDisabled) {
  // Of the three chunks the bare number is dropped, and the one without an id is still answered,
  // with a null id.
  editor_message(shell, Json::parse(R"({"type": "spell", "reqId": "r1",
      "chunks": [{"id": "c1", "text": "Thsi is a tset"}, 7, {"text": "fine"}]})"));
  auto results = wait_for("spellResult");
  ASSERT_EQ(results.size(), 1u);
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(results[0].dump(),
            R"({"type":"spellResult","reqId":"r1","results":[{"id":"c1","errors":[{"start":0,"length":4},)"
            R"({"start":10,"length":4}]},{"id":null,"errors":[]}]})");

  editor_message(shell, Json::parse(R"({"type": "spell", "reqId": "r2"})"));
  // Both fake languages mark tset, so the empty error list below can come only from this switch.
  core::lock(shell->state)->settings.spellcheck.enabled = false;
  editor_message(shell, Json::parse(R"({"type": "spell", "chunks": [{"id": "c2", "text": "tset"}]})"));
  // The first result is still recorded, so two in total means one new answer. Being for c2, it
  // also shows that r2 got none.
  results = wait_for("spellResult", 2);
  ASSERT_EQ(results.size(), 2u) << "a message without chunks is dropped";
  EXPECT_EQ(results[1].dump(), R"({"type":"spellResult","reqId":null,"results":[{"id":"c2","errors":[]}]})");

  // Suggestions are still given while checking is disabled.
  editor_message(shell, Json::parse(R"({"type": "spellSuggest", "reqId": "s3", "word": "Thsi"})"));
  auto suggestions = wait_for("spellSuggestResult");
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].dump(), R"({"type":"spellSuggestResult","reqId":"s3","suggestions":["This"]})");
}

TEST_F(SpellRelayTest, AddedWordsAreKeptOnceTrimmedAndIgnoredOnesForThisRunOnly) {
  editor_message(shell, Json::parse(R"({"type": "spellAdd", "word": "  tset "})"));
  editor_message(shell, Json::parse(R"({"type": "spellAdd", "word": "tset"})"));
  // A word that is blank after trimming is not added and sends no message.
  editor_message(shell, Json::parse(R"({"type": "spellAdd", "word": "   "})"));
  EXPECT_EQ(core::lock(shell->state)->settings.spellcheck.words, Strings{"tset"});
  EXPECT_EQ(page->of_type("spellChanged").size(), 1u) << "adding it again sends nothing";
  EXPECT_EQ(page->of_type("settingsChanged").size(), 1u);

  editor_message(shell, Json::parse(R"({"type": "spellIgnore", "word": "Thsi "})"));
  editor_message(shell, Json::parse(R"({"type": "spellIgnore", "word": "Thsi "})"));
  // Ignored words are stored as sent, with the trailing space and the repeat, and each one sends a
  // spellChanged: one from the added word plus two makes three.
  EXPECT_EQ(core::lock(shell->state)->ignored_words, (Strings{"Thsi ", "Thsi "}));
  EXPECT_EQ(page->of_type("spellChanged").size(), 3u);
  // Now without the space, as the word stands in the text checked next.
  editor_message(shell, Json::parse(R"({"type": "spellIgnore", "word": "Thsi"})"));
  auto answer = shell->spell->check({"Thsi is a tset"}).value();
  EXPECT_EQ(answer, (std::vector<SpellErrors>{{}})) << "the added word reached the spell thread, and the ignored one";
}

TEST_F(SpellRelayTest, SettingsUpdatesCheckLanguagesAndDropEmptyWords) {
  // One unsupported language refuses the whole update, while en-us passes despite its case. The
  // message names the culprit and lists the supported tags in sorted order.
  auto refused =
      apply_settings_update(*shell, Json::parse(R"({"spellcheck": {"languages": ["en-us", "fr-FR"]}})"), true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("fr-FR. Supported here: de-DE, en-US."), std::string::npos)
      << refused.error().message;

  auto applied = apply_settings_update(
      *shell, Json::parse(R"({"spellcheck": {"languages": ["DE-de"], "words": [" tset ", "tset", ""]}})"), true);
  ASSERT_TRUE(applied.has_value()) << applied.error().message;
  EXPECT_EQ((*applied)["spellcheck"]["languages"], Json::parse(R"(["de-DE"])")) << "the installed spelling";
  // Trimming turns " tset " into a repeat of "tset" and the empty entry goes, so three words
  // become one.
  EXPECT_EQ((*applied)["spellcheck"]["words"], Json::parse(R"(["tset"])"));
  // German marks both words, and tset is now a personal one. The update must have reached the
  // service, as the test pushes nothing itself.
  EXPECT_EQ(shell->spell->check({"Thsi tset"}).value(), (std::vector<SpellErrors>{{{0, 4}}}));

  const Json info = spell_info(*shell);
  EXPECT_EQ(info["supported"].size(), 2u);
  EXPECT_EQ(info["supported"][1]["tag"], "en-US");
  EXPECT_EQ(info["supported"][1]["name"], "English (United States)");
  EXPECT_EQ(info["addHint"]["kind"], "packages");
}

TEST_F(SpellRelayTest, TheAutomaticChoiceTellsThePageOnlyWhenTheLanguagesChange) {
  // Without languages in the settings, the automatic choice applies.
  core::lock(shell->state)->settings.spellcheck.languages.reset();
  // LANGUAGE is a colon-separated list in order of preference. de_AT is not among the fake
  // languages and leads to de-DE, and en leads to en-US.
  setenv("LANGUAGE", "de_AT:en", 1);
  choose_spell_languages(*shell);
  EXPECT_EQ(core::lock(shell->state)->auto_spell_languages, (Strings{"de-DE", "en-US"}));
  EXPECT_EQ(page->of_type("spellChanged").size(), 1u);
  choose_spell_languages(*shell);
  // The second run chose the same languages, so the count stays at one.
  EXPECT_EQ(page->of_type("spellChanged").size(), 1u);
  // The environment belongs to the whole process, so a value left behind would reach the tests
  // that run after this one.
  unsetenv("LANGUAGE");
}

}  // namespace
}  // namespace mirelpad::app
