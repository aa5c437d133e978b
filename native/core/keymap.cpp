/*
 * Turns chord text into one canonical form, decides which chords may be bound, and builds and
 * changes the table of bindings. Chord text goes through normalize_chord and then validate_chord
 * before a binding takes it. Settings are read leniently, so an entry that does not read leaves
 * the default in place. Changes are strict: they go to a copy, which replaces the keymap only when
 * every change holds and no chord has two holders. The order of KEYMAP_ACTIONS decides which
 * action keeps a disputed chord when settings are read.
 */
#include "core/keymap.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "core/unicode_text.hpp"

namespace mirelpad::core {

using Json = nlohmann::ordered_json;

namespace {

// Other names of a key, each mapped straight to its canonical name. No canonical name stands on
// the left, so one lookup is enough; a new row must keep that. "+" has no row because split_plus
// takes it as the separator, and normalize_chord adds "plus" for it.
constexpr std::pair<std::string_view, std::string_view> KEY_ALIASES[] = {
    {",", "comma"},        {"-", "minus"},        {".", "period"},           {"=", "plus"},
    {"add", "plus"},       {"equal", "plus"},     {"dot", "period"},         {"esc", "escape"},
    {"del", "delete"},     {"next", "pagedown"},  {"page_down", "pagedown"}, {"prior", "pageup"},
    {"page_up", "pageup"}, {"subtract", "minus"}, {"spacebar", "space"},
};

// Folds the modifier synonyms, so that "cmd+s" and "ctrl+s" become the same chord and count as a
// conflict. Other words come back unchanged.
std::string_view modifier_word(std::string_view word) {
  if (word == "mod" || word == "cmd" || word == "meta" || word == "command" || word == "control") return "ctrl";
  if (word == "option") return "alt";
  return word;
}

std::string_view key_name(std::string_view key) {
  for (const auto& [alias, name] : KEY_ALIASES) {
    if (alias == key) return name;
  }
  return key;
}

// The parts are views into the text, which must outlive them. There is at least one part, even for
// an empty text, so callers may use back(). Empty parts are kept: "ctrl++" gives "ctrl", "" and
// "".
std::vector<std::string_view> split_plus(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) return parts;
    start = plus + 1;
  }
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of a run of decimal digits, or none when it exceeds the limit.
std::optional<int> small_number(std::string_view digits, int limit) {
  int value = 0;
  for (char c : digits) {
    // The limit is checked after each digit, so a long run of digits stops early instead of
    // overflowing: with limit 9, "123" ends at 12.
    value = value * 10 + (c - '0');
    if (value > limit) return std::nullopt;
  }
  return value;
}

bool is_function_key(std::string_view key) {
  // "f" alone is the letter key, so at least one digit must follow. "f12" passes and "f13" does
  // not.
  if (key.size() < 2 || key.size() > 3 || key[0] != 'f') return false;
  const std::string_view digits = key.substr(1);
  if (!all_digits(digits)) return false;
  const auto value = small_number(digits, 99);
  return value && *value >= 1 && *value <= 12;
}

std::string joined(const std::vector<std::string_view>& parts, std::string_view separator) {
  return fmt::format("{}", fmt::join(parts, separator));
}

std::string known_action_ids() {
  std::vector<std::string_view> ids;
  for (const KeymapAction& action : KEYMAP_ACTIONS) ids.push_back(action.id);
  return joined(ids, ", ");
}

std::optional<std::string> default_chord_of(const KeymapAction& action) {
  if (!action.default_chord) return std::nullopt;
  return std::string(*action.default_chord);
}

KeyBinding* binding_of(std::vector<KeyBinding>& bindings, std::string_view action) {
  for (KeyBinding& binding : bindings) {
    if (binding.action == action) return &binding;
  }
  return nullptr;
}

// One change to a working copy of the bindings; the text of the first problem otherwise.
std::expected<void, std::string> apply_one_change(std::vector<KeyBinding>& bindings, const std::string& name,
                                                  const Json& value) {
  const KeymapAction* action = find_keymap_action(name);
  if (action == nullptr)
    return std::unexpected(fmt::format("Unknown action \"{}\". Known actions: {}.", name, known_action_ids()));
  // The dereference relies on the bindings holding every action of KEYMAP_ACTIONS, as those from
  // default_keymap do.
  KeyBinding& binding = *binding_of(bindings, action->id);
  if (value.is_null()) {
    binding.chord.reset();
    return {};
  }
  if (!value.is_string()) {
    return std::unexpected(fmt::format("Chord for {} must be a string or null, not {}.", name, compact_json(value)));
  }
  const auto& text = value.get_ref<const std::string&>();
  // The word is compared exactly, before any normalisation. For an action without a default chord,
  // such as "agentHistory", it unbinds the action.
  if (text == "default") {
    binding.chord = default_chord_of(*action);
    return {};
  }
  std::string chord = normalize_chord(text);
  if (auto problem = validate_chord(chord))
    return std::unexpected(fmt::format("Chord \"{}\" for {}: {}", text, name, *problem));
  binding.chord = std::move(chord);
  return {};
}

// The conflict message for the first chord held by more than one binding, in table order.
std::optional<std::string> first_conflict(const std::vector<KeyBinding>& bindings) {
  for (const KeyBinding& binding : bindings) {
    if (!binding.chord) continue;
    std::vector<std::string_view> holders;
    for (const KeyBinding& other : bindings) {
      // The binding itself is among the holders, so a chord without a conflict counts one holder,
      // and the message names all the actions that share it.
      if (binding_has_chord(other, *binding.chord)) holders.push_back(other.action);
    }
    if (holders.size() > 1) {
      return fmt::format(
          "Chord \"{}\" is in use by {}. Give the other action a different chord or null in the same call.",
          *binding.chord, joined(holders, " and "));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string normalize_chord(std::string_view text) {
  const std::string lowered = to_lower_case(trim_white_space(text));
  if (lowered.empty()) return {};
  // A "+" used as the key is lost in the split, so it is noted here and added back as "plus"
  // below: "Ctrl++" leaves only "ctrl", and the result is "ctrl+plus".
  const bool plus_key = lowered == "+" || lowered.ends_with("++");
  std::vector<std::string_view> parts;
  for (std::string_view part : split_plus(lowered)) {
    part = trim_white_space(part);
    if (!part.empty()) parts.push_back(part);
  }
  if (plus_key) parts.push_back("plus");
  if (parts.empty()) return {};

  // The last part is the key and the ones before it are modifiers. The parts are views into
  // `lowered`, which therefore has to stay alive until the chord is built.
  const std::string_view key = key_name(parts.back());
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string_view word = modifier_word(parts[i]);
    ctrl = ctrl || word == "ctrl";
    alt = alt || word == "alt";
    shift = shift || word == "shift";
  }
  std::string chord;
  // The fixed order makes equal chords equal as text: "Shift+Cmd+S" and "ctrl+shift+s" both give
  // "ctrl+shift+s". Comparing bindings depends on this.
  if (ctrl) chord += "ctrl+";
  if (alt) chord += "alt+";
  if (shift) chord += "shift+";
  chord += key;
  return chord;
}

// Expects the output of normalize_chord. The reasons are string literals, so the returned view
// stays valid.
std::optional<std::string_view> validate_chord(std::string_view chord) {
  if (chord.empty()) return "the chord is empty.";
  const std::vector<std::string_view> parts = split_plus(chord);
  const std::string_view key = parts.back();
  if (key == "ctrl" || key == "cmd" || key == "alt" || key == "shift" || key == "control") {
    return "the chord needs a key that is not a modifier.";
  }
  const bool has_ctrl_or_alt = std::any_of(parts.begin(), parts.end() - 1,
                                           [](std::string_view part) { return part == "ctrl" || part == "alt"; });
  // Shift alone does not count as enough: "shift+a" is refused, while "f5" and "shift+f5" pass.
  if (!has_ctrl_or_alt && !is_function_key(key)) return "use Ctrl or Alt with the key, or a key from F1 to F12.";
  if (is_tab_switch_chord(chord)) return "Ctrl+1 to Ctrl+9 go to a tab and cannot change.";
  return std::nullopt;
}

std::optional<int> is_tab_switch_chord(std::string_view chord) {
  if (!chord.starts_with("ctrl+")) return std::nullopt;
  const std::string_view digits = chord.substr(5);
  if (!all_digits(digits)) return std::nullopt;
  // Leading zeros are dropped before the limit of 9 applies: "ctrl+007" is tab 7 and "ctrl+10" is
  // none. For "ctrl+0" nothing remains, the value is 0 and the result is none, so that chord stays
  // bindable.
  const auto value = small_number(digits.substr(std::min(digits.find_first_not_of('0'), digits.size())), 9);
  if (!value || *value < 1) return std::nullopt;
  return *value;
}

const KeymapAction* find_keymap_action(std::string_view id) {
  for (const KeymapAction& action : KEYMAP_ACTIONS) {
    if (action.id == id) return &action;
  }
  return nullptr;
}

// None stands both for an action without a chord and for an unknown action.
std::optional<std::string> binding_chord(const Keymap& keymap, std::string_view action) {
  for (const KeyBinding& binding : keymap.bindings) {
    if (binding.action == action) return binding.chord;
  }
  return std::nullopt;
}

bool binding_has_chord(const KeyBinding& binding, std::string_view chord) {
  return binding.chord && *binding.chord == chord;
}

Keymap default_keymap() {
  Keymap keymap;
  for (const KeymapAction& action : KEYMAP_ACTIONS) keymap.bindings.push_back({action.id, default_chord_of(action)});
  return keymap;
}

Keymap keymap_from_settings(const std::optional<Json>& settings_value) {
  Keymap keymap = default_keymap();
  if (settings_value && settings_value->is_object()) {
    for (KeyBinding& binding : keymap.bindings) {
      auto member = settings_value->find(std::string(binding.action));
      if (member == settings_value->end()) continue;
      if (member->is_null()) {
        binding.chord.reset();
      } else if (member->is_string()) {
        std::string chord = normalize_chord(member->get_ref<const std::string&>());
        // A refused chord leaves the default. The word "default" has no special meaning here, but
        // it ends the same way, since it has neither Ctrl nor Alt.
        if (!validate_chord(chord)) binding.chord = std::move(chord);
      }
    }
  }
  // Runs after all settings are read, so defaults take part too. With "find" set to "ctrl+s",
  // "save" comes earlier in the table and keeps the chord, and "find" ends up with none.
  std::vector<std::string> seen;
  for (KeyBinding& binding : keymap.bindings) {
    if (!binding.chord) continue;
    if (std::find(seen.begin(), seen.end(), *binding.chord) != seen.end()) {
      binding.chord.reset();
    } else {
      seen.push_back(*binding.chord);
    }
  }
  return keymap;
}

std::expected<bool, std::string> apply_keymap_changes(Keymap& keymap, const KeymapChanges& changes) {
  std::vector<KeyBinding> bindings = keymap.bindings;
  for (const auto& [name, value] : changes) {
    if (auto applied = apply_one_change(bindings, name, value); !applied) return std::unexpected(applied.error());
  }
  // Conflicts are checked only after the last change, so one call can swap two chords: "save" to
  // "ctrl+o" and "openFiles" to "ctrl+s" passes, though the first change alone would clash.
  if (auto conflict = first_conflict(bindings)) return std::unexpected(*conflict);
  // Compares the end states, so setting a chord to what it already was gives false.
  const bool changed = bindings != keymap.bindings;
  keymap.bindings = std::move(bindings);
  return changed;
}

KeymapChanges keymap_changes_from_object(const Json& object) {
  KeymapChanges changes;
  if (!object.is_object()) return changes;
  for (const auto& [name, value] : object.items()) changes.emplace_back(name, value);
  return changes;
}

Json keymap_message(const Keymap& keymap) {
  Json forward = Json::array();
  auto add_forward = [&forward](const std::string& chord) {
    if (std::find(forward.begin(), forward.end(), chord) == forward.end()) forward.push_back(chord);
  };
  Json editor = Json::object();
  for (const KeyBinding& binding : keymap.bindings) {
    const KeymapAction* action = find_keymap_action(binding.action);
    if (action == nullptr) continue;
    if (action->scope == KeymapScope::App) {
      if (binding.chord) add_forward(*binding.chord);
    } else {
      editor[std::string(binding.action)] = binding.chord ? Json(*binding.chord) : Json(nullptr);
    }
  }
  // The tab chords are forwarded whatever the bindings are; validate_chord keeps actions from
  // taking them.
  for (int tab = 1; tab <= 9; ++tab) add_forward(fmt::format("ctrl+{}", tab));
  return Json{{"type", "keymap"}, {"forward", std::move(forward)}, {"editor", std::move(editor)}};
}

Json keymap_to_json(const Keymap& keymap) {
  Json object = Json::object();
  for (const KeyBinding& binding : keymap.bindings) {
    object[std::string(binding.action)] = binding.chord ? Json(*binding.chord) : Json(nullptr);
  }
  return object;
}

}  // namespace mirelpad::core
