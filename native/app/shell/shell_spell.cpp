/*
 * Connects the page to the spell checker: it reads chunks of text from page messages, sends errors
 * and suggestions back as JSON, and keeps the word list and languages in step with the checker. A
 * changed setting is written to the state first, then pushed to the checker, then announced with
 * spellChanged. The checker is optional, and without it the replies are empty. Questions that wait
 * for its answer are asked here before the state lock is taken or after it is released.
 */
#include "app/shell/shell_spell.hpp"

#include "app/shell/page_messages.hpp"
#include "app/shell/shell_state.hpp"
#include "core/i18n.hpp"
#include "core/unicode_text.hpp"
#include "platform/locale.hpp"

namespace mirelpad::app {
namespace {

// The package the settings name when a user wants another language.
constexpr std::string_view PACKAGE_HINT = "hunspell-fr";

Json errors_json(const SpellErrors& errors) {
  Json out = Json::array();
  for (const auto& e : errors) out.push_back(Json{{"start", e.start}, {"length", e.length}});
  return out;
}

std::string_view ui_language_code() {
  return core::CURRENT_UI_LANGUAGE.load(std::memory_order_relaxed) == core::Language::German ? "de" : "en";
}

}  // namespace

// Gives nothing when chunks is absent or not an array, while entries that are not objects are
// skipped. An entry without text becomes an empty text, so its id still gets a place in the check.
std::optional<std::vector<SpellChunk>> parse_spell_chunks(const Json& message) {
  auto chunks = message.find("chunks");
  if (chunks == message.end() || !chunks->is_array()) return std::nullopt;
  std::vector<SpellChunk> out;
  for (const Json& entry : *chunks) {
    if (!entry.is_object()) continue;
    SpellChunk chunk;
    // The id may be any JSON value; it goes back unchanged in the result so the page can match it.
    if (auto id = entry.find("id"); id != entry.end()) chunk.id = *id;
    chunk.text = text_member(entry, "text").value_or("");
    out.push_back(std::move(chunk));
  }
  return out;
}

void push_spell_settings(Shell& shell, const ShellState& state) {
  if (shell.spell) shell.spell->configure(spell_language_setting(state), state.settings.spellcheck.words);
}

// Call with the state lock held. The checker is configured before the message goes out, so a check
// the page starts in response is queued behind the new settings.
void send_spell_changed(Shell& shell, ShellState& state) {
  push_spell_settings(shell, state);
  shell.send(nlohmann::ordered_json{{"type", "spellChanged"}});
  settings_changed(shell, state);
}

std::vector<std::string> installed_spell_languages(Shell& shell) {
  if (!shell.spell) return {};
  return shell.spell->supported_languages().value_or(std::vector<std::string>{});
}

void send_spell_result(Shell& shell, const Json& req_id, const std::vector<SpellChunk>& chunks) {
  // The lock lasts for this statement only, so the wait for the checker below does not hold up the
  // state.
  const bool enabled = core::lock(shell.state)->settings.spellcheck.enabled;
  std::vector<SpellErrors> answers;
  if (enabled && shell.spell) {
    std::vector<std::string> texts;
    texts.reserve(chunks.size());
    for (const auto& chunk : chunks) texts.push_back(chunk.text);
    // A check that does not answer in time gives no results at all, so the page sends those lines again
    // later instead of taking them as clean.
    answers = shell.spell->check(std::move(texts)).value_or(std::vector<SpellErrors>{});
  } else {
    // One empty error list for each chunk tells the page that these lines have no errors, unlike
    // the empty answer after a timeout.
    answers.resize(chunks.size());
  }
  Json results = Json::array();
  // Answers and chunks are matched by position; after a timeout there are no answers and the loop
  // does not run.
  for (std::size_t i = 0; i < std::min(answers.size(), chunks.size()); ++i) {
    results.push_back(Json{{"id", chunks[i].id}, {"errors", errors_json(answers[i])}});
  }
  shell.send(Json{{"type", "spellResult"}, {"reqId", req_id}, {"results", std::move(results)}});
}

void send_spell_suggestions(Shell& shell, const Json& req_id, std::string word) {
  std::vector<std::string> suggestions;
  if (shell.spell) suggestions = shell.spell->suggest(std::move(word)).value_or(std::vector<std::string>{});
  shell.send(Json{{"type", "spellSuggestResult"}, {"reqId", req_id}, {"suggestions", suggestions}});
}

void spell_add(Shell& shell, const std::string& word) {
  const std::string trimmed(core::trim_white_space(word));
  if (trimmed.empty()) return;
  auto state = core::lock(shell.state);
  auto& words = state->settings.spellcheck.words;
  // Compared exactly after trimming, so a word differing only in case is added as a new one.
  if (std::ranges::find(words, trimmed) != words.end()) return;
  words.push_back(trimmed);
  send_spell_changed(shell, *state);
}

// The word goes into ignored_words and not into the settings, so it is not saved with them and
// settings_changed is not called.
void spell_ignore(Shell& shell, const std::string& word) {
  core::lock(shell.state)->ignored_words.push_back(word);
  if (shell.spell) shell.spell->ignore(word);
  shell.send(Json{{"type", "spellChanged"}});
}

Json spell_info(Shell& shell) {
  Json supported = Json::array();
  for (const auto& tag : installed_spell_languages(shell)) {
    supported.push_back(Json{{"tag", tag}, {"name", spell_language_name(tag, ui_language_code())}});
  }
  return Json{{"supported", std::move(supported)}, {"addHint", Json{{"kind", "packages"}, {"target", PACKAGE_HINT}}}};
}

// Compares the effective setting before and after the automatic choice. If it stays the same, the
// checker is still configured, but the page gets no message and settings_changed is not called.
void choose_spell_languages(Shell& shell) {
  const auto chosen = choose_languages(user_ui_languages(), installed_spell_languages(shell));
  auto state = core::lock(shell.state);
  const auto before = spell_language_setting(*state);
  state->auto_spell_languages = chosen;
  if (spell_language_setting(*state) == before) {
    push_spell_settings(shell, *state);
  } else {
    send_spell_changed(shell, *state);
  }
}

std::vector<std::string> user_ui_languages() {
  std::vector<std::string> tags;
  for (const auto& locale : platform::preferred_ui_languages()) {
    // A locale without a BCP 47 tag is dropped; the others keep their order of preference.
    if (auto tag = bcp47_of_locale(locale)) tags.push_back(*tag);
  }
  return tags;
}

}  // namespace mirelpad::app
