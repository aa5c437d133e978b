#pragma once
// The shell's side of spell checking: it relays the page's spell messages to the spell thread, keeps the
// personal words in the settings and the ignored words of this run, tells the spell thread the effective
// languages, and chooses the languages once at start from the user's preferred interface languages.
//
// Nothing here holds the state lock while it waits for the spell thread.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/shell.hpp"

namespace mirelpad::app {

struct SpellChunk {
  nlohmann::ordered_json id;  // echoed; null when missing
  std::string text;
};

// The "chunks" of a "spell" message: entries that are not objects are skipped, a missing text is empty.
// None when the message has no "chunks" array.
std::optional<std::vector<SpellChunk>> parse_spell_chunks(const nlohmann::ordered_json& message);

// With the state lock held: the effective languages and the personal words go to the spell thread.
void push_spell_settings(Shell& shell, const ShellState& state);
// With the state lock held, after the spelling settings changed: the spell thread, the page and the
// settings file hear of it.
void send_spell_changed(Shell& shell, ShellState& state);

// The installed spell languages; empty when the spell thread cannot be reached or does not answer.
std::vector<std::string> installed_spell_languages(Shell& shell);

// The jobs of one "spell" and one "spellSuggest" message (each on a "mirelpad-work" thread of its own).
void send_spell_result(Shell& shell, const nlohmann::ordered_json& req_id, const std::vector<SpellChunk>& chunks);
void send_spell_suggestions(Shell& shell, const nlohmann::ordered_json& req_id, std::string word);

// "spellAdd" and "spellIgnore".
void spell_add(Shell& shell, const std::string& word);
void spell_ignore(Shell& shell, const std::string& word);

// The shell call "spellInfo": the installed languages with their names, and where more come from.
nlohmann::ordered_json spell_info(Shell& shell);

// The body of "mirelpad-spell-languages".
void choose_spell_languages(Shell& shell);

// The user's preferred interface languages as BCP 47 tags, best first (LANGUAGE's list, else the first of
// LC_ALL, LC_MESSAGES, LANG).
std::vector<std::string> user_ui_languages();

}  // namespace mirelpad::app
