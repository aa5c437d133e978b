// Loading settings.json at start, setting a damaged file aside, and the repair every loaded record passes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "core/agent_permissions.hpp"
#include "core/closed_tables.hpp"
#include "core/json_text.hpp"
#include "core/keymap.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/tabs.hpp"
#include "core/unicode_text.hpp"
#include "core/view_mode_store.hpp"
#include "platform/files.hpp"

namespace mirelpad::core {

using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view LOG_TARGET = "mirelpad_core::settings";

// The whole file as UTF-8 text, or the text of the reason it cannot be read.
std::expected<std::string, std::string> read_settings_text(const std::string& path, bool& missing) {
  // Only an open that reports "not found" sets the flag. load_settings then takes the plain
  // defaults and sets nothing aside, because there is no file to keep.
  missing = false;
  auto file = platform::open_for_reading(path);
  if (!file) {
    missing = file.error().not_found();
    return std::unexpected(file.error().message());
  }
  auto info = file->info();
  if (!info) return std::unexpected(info.error().message());
  auto bytes = file->read_up_to(info->size, std::numeric_limits<std::uint64_t>::max());
  if (!bytes) return std::unexpected(bytes.error().message());
  // Checked before any parsing: a file with broken UTF-8 counts as unreadable, so load_settings
  // never tries to salvage its members and loads the defaults with the agents off.
  if (!is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

std::uint64_t nanoseconds_since_1970() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
  // number; it becomes 0 instead.
  return nanoseconds < 0 ? 0 : static_cast<std::uint64_t>(nanoseconds);
}

// Each member alone through the reader: the ones that read are kept, the others get their defaults.
AppSettings salvage_members(const std::string& path, const Json& object) {
  Json kept = Json::object();
  for (const auto& [key, value] : object.items()) {
    // An object with just this member lets settings_from_value judge it by the usual rules, so one
    // bad value cannot spoil its neighbours. If zoom is refused and theme reads, `kept` holds
    // theme alone and zoom falls back to its default.
    Json alone = Json::object();
    alone[key] = value;
    if (settings_from_value(alone)) {
      kept.get_ref<Json::object_t&>().emplace_back(key, value);  // unique keys: no lookup needed
    } else {
      log_warn(LOG_TARGET, "Settings: {}: the value of {} is not valid. It gets its default.", path, key);
    }
  }
  // The second pass builds the record from all kept members at once and fills in the absent ones.
  // Should members that read alone fail together, the defaults with the agents off take over.
  auto settings = settings_from_value(kept);
  return settings ? std::move(*settings) : settings_with_agents_off();
}

// Works on the text already in memory, because load_settings has by now tried to rename the file;
// `path` serves the log lines only. Text that is no JSON object has no members to try one by one,
// so nothing of it is kept.
AppSettings settings_from_damaged_text(const std::string& path, std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed || !parsed->value.is_object()) {
    log_warn(LOG_TARGET, "Settings: {} is not JSON. The defaults load, with every agent action off.", path);
    return settings_with_agents_off();
  }
  return salvage_members(path, parsed->value);
}

// Members are appended to the object's list directly: each key is new (the NFC forms are told apart first),
// and the object's own insert would look every key up among all before it, which for a file with ten
// thousand entries took minutes.
void append_member(Json& object, const std::string& key, Json value) {
  object.get_ref<Json::object_t&>().emplace_back(key, std::move(value));
}

std::optional<Json> normalized_view_states(const Json& view_states) {
  Json result = Json::object();
  std::unordered_set<std::string> kept;
  for (const auto& [path, value] : view_states.items()) {
    // The object test comes first, so an unusable value does not claim its path and a later usable
    // one can still be kept. Of two spellings with the same NFC form, such as "é" as one code
    // point and as "e" plus an accent, the first in the file wins and keeps its own spelling.
    if (!value.is_object() || !kept.insert(to_nfc(path)).second) continue;
    append_member(result, path, value);
  }
  return result;
}

std::optional<Json> normalized_closed_tables(const Json& closed_tables) {
  // Points into closed_tables instead of copying it, so that object must stay unchanged while the
  // entries are in use.
  struct Entry {
    const std::string* path;
    const Json* value;
    std::uint64_t closed;
  };
  std::vector<Entry> entries;
  entries.reserve(closed_tables.size());
  for (const auto& [path, value] : closed_tables.items()) entries.push_back({&path, &value, closed_count(value)});
  // Sorting before the duplicate check lets the spelling with the larger closed number win. The
  // sort is stable: numbers 3, 7, 7 become 7, 7, 3, with the two sevens still in file order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.closed > b.closed; });
  Json result = Json::object();
  std::unordered_set<std::string> kept;
  for (const Entry& entry : entries) {
    if (!entry.value->is_object()) continue;
    auto tables = entry.value->find("tables");
    if (tables == entry.value->end() || !tables->is_object() || tables->empty()) continue;
    if (!kept.insert(to_nfc(*entry.path)).second) continue;
    // The entry is rebuilt from these two members, so whatever else it held is dropped, and
    // "closed" is the number from closed_count, not the raw value.
    append_member(result, *entry.path, Json{{"tables", *tables}, {"closed", entry.closed}});
  }
  trim_closed_tables(result);
  // None instead of an empty object, so that settings_to_json leaves the key out of the file.
  if (result.empty()) return std::nullopt;
  return result;
}

std::optional<Json> normalized_view_modes(const Json& view_modes) {
  const ViewModeStore store = view_modes_from_json(&view_modes);
  if (store.entries.empty()) return std::nullopt;
  return view_modes_to_json(store);
}

// Trimmed, non-empty entries, each once; `same` decides what counts as once.
template <class Same>
std::vector<std::string> cleaned_list(const std::vector<std::string>& entries, Same same) {
  std::vector<std::string> kept;
  for (const std::string& entry : entries) {
    const std::string_view trimmed = trim_white_space(entry);
    if (trimmed.empty()) continue;
    // Compared with everything kept so far, so the first spelling stays: with case ignored, "
    // de-DE", "" and "de-de" give just "de-DE".
    if (std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return same(k, trimmed); })) continue;
    kept.emplace_back(trimmed);
  }
  return kept;
}

// Clamps, then rounds to a tenth: 1.26 becomes 12.6, then 13, then 1.3, while 7 becomes 2.0 and
// 0.1 becomes 0.5. The finite test must come first, since a NaN would pass through the clamp;
// infinity too gives 1.0, not the upper limit.
double repaired_zoom(double zoom) {
  if (!std::isfinite(zoom)) return 1.0;
  return std::round(std::clamp(zoom, 0.5, 2.0) * 10.0) / 10.0;
}

}  // namespace

// Replaces only the permissions of the default record. A missing file does not come here:
// load_settings gives it the plain defaults.
AppSettings settings_with_agents_off() {
  AppSettings settings = default_settings();
  settings.agentPermissions = agent_permissions_all(false);
  return settings;
}

void set_aside_bad_settings(const std::string& path) {
  // The nanoseconds keep the names of successive bad files apart, so an earlier one is not
  // replaced by the next.
  const std::string bad_path = fmt::format("{}.bad-{}", path, nanoseconds_since_1970());
  if (auto renamed = platform::rename_replacing(path, bad_path); renamed) {
    log_warn(LOG_TARGET, "Settings: kept the settings that did not load as {}", bad_path);
  } else {
    log_warn(LOG_TARGET, "Settings: cannot keep {} aside: {}", path, renamed.error().message());
  }
}

AppSettings load_settings(const std::string& path) {
  bool missing = false;
  auto text = read_settings_text(path, missing);
  AppSettings settings;
  if (!text && missing) {
    settings = default_settings();
  } else if (!text) {
    log_warn(LOG_TARGET, "Settings: cannot read {}: {}", path, text.error());
    set_aside_bad_settings(path);
    settings = settings_with_agents_off();
  } else if (auto parsed = parse_settings(*text)) {
    settings = std::move(*parsed);
  } else {
    set_aside_bad_settings(path);
    settings = settings_from_damaged_text(path, *text);
  }
  // Every branch passes here, the defaults included, so callers get a completed keymap and
  // permissions whichever way the record came about.
  normalize_loaded_settings(settings);
  return settings;
}

void normalize_loaded_settings(AppSettings& s) {
  if (s.contentWidth) {
    // std::max would hand a NaN back unchanged, so it is caught first and becomes none, which is
    // full width.
    if (std::isnan(*s.contentWidth)) {
      s.contentWidth.reset();
    } else {
      // 320 is raised to 400, 750.5 becomes 750 and 751.5 becomes 752.
      s.contentWidth = std::nearbyint(std::max(*s.contentWidth, 400.0));  // halves to the even neighbour
    }
  }
  if (!is_one_of(THEME_MODES, s.theme)) s.theme = "system";
  if (!is_one_of(THEME_NAMES, s.themeName)) s.themeName = "blatt";
  for (std::string_view element : COLOR_ELEMENTS) {
    // The slot is used without a null check, which relies on every name in COLOR_ELEMENTS having
    // one. An unknown colour clears its own element only, which then takes the theme's colour.
    const auto* choice = color_choice_slot(s.colors, element);
    if (*choice && !is_one_of(COLOR_NAMES, **choice)) (void)set_color_choice(s.colors, element, std::nullopt);
  }
  s.zoom = repaired_zoom(s.zoom);
  if (std::find(FLASH_SECONDS_CHOICES.begin(), FLASH_SECONDS_CHOICES.end(), s.flashSeconds) ==
      FLASH_SECONDS_CHOICES.end()) {
    // Not the nearest choice but the default: 1000 gives 5, and so does 4.
    s.flashSeconds = 5;
  }
  if (s.palette) s.palette = normalize_palette_themes(*s.palette);
  // Runs without a saved keymap as well, so the field is filled afterwards.
  s.keymap = keymap_to_json(keymap_from_settings(s.keymap));
  if (s.updateMode && !is_one_of(UPDATE_MODES, *s.updateMode)) s.updateMode.reset();
  if (s.viewStates) s.viewStates = normalized_view_states(*s.viewStates);
  if (s.closedTables) s.closedTables = normalized_closed_tables(*s.closedTables);
  if (s.viewModes) s.viewModes = normalized_view_modes(*s.viewModes);
  if (!is_one_of(NEW_SHEET_LOCATIONS, s.newSheet.location)) s.newSheet.location = "ask";
  if (s.newSheet.folder && !is_absolute_path(*s.newSheet.folder)) s.newSheet.folder.reset();
  // Language tags match without regard to ASCII case, while words must match exactly: "Haus" and
  // "haus" both stay in the word list. A language list that ends up empty remains a list and does
  // not turn into none, which would let the editor choose.
  if (s.spellcheck.languages) s.spellcheck.languages = cleaned_list(*s.spellcheck.languages, equals_ignore_ascii_case);
  s.spellcheck.words = cleaned_list(s.spellcheck.words, [](std::string_view a, std::string_view b) { return a == b; });
  s.agentPermissions = agent_permissions_json(s.agentPermissions);
}

}  // namespace mirelpad::core
