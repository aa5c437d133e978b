#pragma once
// The editor's keyboard shortcuts: 40 actions with default chords, the text form of a chord and its
// normalisation, the rules that make a chord bindable, and the user's chords from the settings key "keymap".
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirelpad::core {

// App actions run on the native side, whose chords the page forwards; editor actions run on the page.
enum class KeymapScope { App, Editor };

struct KeymapAction {
  std::string_view id;
  std::string_view label;  // English, where the keymap is described to agents
  std::optional<std::string_view> default_chord;
  KeymapScope scope;
};

inline constexpr std::array<KeymapAction, 40> KEYMAP_ACTIONS = {{
    {"newTab", "New tab", "ctrl+n", KeymapScope::App},
    {"openFiles", "Open files", "ctrl+o", KeymapScope::App},
    {"save", "Save", "ctrl+s", KeymapScope::App},
    {"saveAs", "Save as", "ctrl+shift+s", KeymapScope::App},
    {"closeTab", "Close tab", "ctrl+w", KeymapScope::App},
    {"reopenClosedTab", "Reopen closed tab", "ctrl+shift+t", KeymapScope::App},
    {"nextTab", "Next tab", "ctrl+tab", KeymapScope::App},
    {"previousTab", "Previous tab", "ctrl+shift+tab", KeymapScope::App},
    {"settings", "Settings", "ctrl+comma", KeymapScope::App},
    {"zoomIn", "Zoom in", "ctrl+plus", KeymapScope::App},
    {"zoomOut", "Zoom out", "ctrl+minus", KeymapScope::App},
    {"zoomReset", "Reset zoom", "ctrl+0", KeymapScope::App},
    {"find", "Find", "ctrl+f", KeymapScope::Editor},
    {"findReplace", "Find and replace", "ctrl+h", KeymapScope::Editor},
    {"widthNarrower", "Narrower text column", "ctrl+alt+arrowleft", KeymapScope::Editor},
    {"widthWider", "Wider text column", "ctrl+alt+arrowright", KeymapScope::Editor},
    {"widthFull", "Full width text column", "ctrl+alt+f", KeymapScope::Editor},
    {"undoAgentChange", "Undo agent change", "ctrl+alt+z", KeymapScope::Editor},
    {"redoAgentChange", "Redo agent change", "ctrl+alt+shift+z", KeymapScope::Editor},
    {"agentHistory", "Agent history", std::nullopt, KeymapScope::Editor},
    {"bold", "Bold", "ctrl+b", KeymapScope::Editor},
    {"italic", "Italic", "ctrl+i", KeymapScope::Editor},
    {"strikethrough", "Strikethrough", "ctrl+shift+x", KeymapScope::Editor},
    {"highlight", "Highlight", "ctrl+shift+h", KeymapScope::Editor},
    {"inlineCode", "Inline code", "ctrl+e", KeymapScope::Editor},
    {"link", "Link", "ctrl+k", KeymapScope::Editor},
    {"heading1", "Heading 1", "ctrl+shift+1", KeymapScope::Editor},
    {"heading2", "Heading 2", "ctrl+shift+2", KeymapScope::Editor},
    {"heading3", "Heading 3", "ctrl+shift+3", KeymapScope::Editor},
    {"heading4", "Heading 4", "ctrl+shift+4", KeymapScope::Editor},
    {"heading5", "Heading 5", "ctrl+shift+5", KeymapScope::Editor},
    {"heading6", "Heading 6", "ctrl+shift+6", KeymapScope::Editor},
    {"normalText", "Normal text", "ctrl+shift+0", KeymapScope::Editor},
    {"bulletList", "Bullet list", "ctrl+shift+8", KeymapScope::Editor},
    {"numberedList", "Numbered list", "ctrl+shift+7", KeymapScope::Editor},
    {"taskList", "Task list", "ctrl+shift+9", KeymapScope::Editor},
    {"quote", "Quote", "ctrl+shift+period", KeymapScope::Editor},
    {"pastePlainText", "Paste as plain text", "ctrl+shift+v", KeymapScope::Editor},
    {"toggleLineNumbers", "Show or hide line numbers", std::nullopt, KeymapScope::Editor},
    {"toggleWordCount", "Show or hide the word count", std::nullopt, KeymapScope::Editor},
}};

struct KeyBinding {
  std::string_view action;           // an id of KEYMAP_ACTIONS
  std::optional<std::string> chord;  // a normalised chord, or none for an action without a key
  bool operator==(const KeyBinding&) const = default;
};

// One binding per action in KEYMAP_ACTIONS order; no two bindings hold the same chord.
struct Keymap {
  std::vector<KeyBinding> bindings;
  bool operator==(const Keymap&) const = default;
};

// The canonical chord ("ctrl+alt+shift+key", lower case, aliases folded), or the empty text.
std::string normalize_chord(std::string_view text);

// None when the normalised chord may be bound, else the reason it may not.
std::optional<std::string_view> validate_chord(std::string_view chord);

// The tab number 1 to 9 of "ctrl+1" to "ctrl+9" (leading zeros allowed), else none.
std::optional<int> is_tab_switch_chord(std::string_view chord);

// The row with exactly that id, or nullptr.
const KeymapAction* find_keymap_action(std::string_view id);

std::optional<std::string> binding_chord(const Keymap& keymap, std::string_view action);
bool binding_has_chord(const KeyBinding& binding, std::string_view chord);

// Every action at its default chord.
Keymap default_keymap();

// The keymap from the settings value (an object, or none): chords that do not read keep their default and
// a chord already held by an earlier action is unbound. Never fails, says nothing.
Keymap keymap_from_settings(const std::optional<nlohmann::ordered_json>& settings_value);

using KeymapChanges = std::vector<std::pair<std::string, nlohmann::ordered_json>>;

// Applies the changes in order, then checks for conflicts. On success tells whether a binding changed; on
// the first error gives its text and leaves the keymap as it was.
std::expected<bool, std::string> apply_keymap_changes(Keymap& keymap, const KeymapChanges& changes);

// The members of a JSON object as changes, in the object's order.
KeymapChanges keymap_changes_from_object(const nlohmann::ordered_json& object);

// {"type": "keymap", "forward": [...], "editor": {...}} for the page.
nlohmann::ordered_json keymap_message(const Keymap& keymap);

// Every action id with its chord, or null when it has none, in table order.
nlohmann::ordered_json keymap_to_json(const Keymap& keymap);

}  // namespace mirelpad::core
