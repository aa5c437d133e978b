/*
 * Turns a JSON settings update into typed values, applies them to the settings in the shell state,
 * and builds the record that is written to disk. An update runs in two stages: check_update fills
 * a CheckedUpdate without touching the state, then apply_checked works through that struct under
 * the same state lock, so the keymap cannot change between check and use. The update mode and the
 * title bar follow in lock sections of their own. Saving goes the other way: settings_for_save
 * copies the settings and the open session under the lock, and the file is written after the lock
 * is released.
 */
#include "app/shell/shell_settings.hpp"

#include <cmath>

#include <fmt/format.h>

#include "app/shell/page_messages.hpp"
#include "app/shell/shell_spell.hpp"
#include "app/shell/shell_state.hpp"
#include "app/shell/shell_tabs.hpp"
#include "app/updater/updater.hpp"
#include "core/guard.hpp"
#include "core/keymap.hpp"
#include "core/log.hpp"
#include "core/panes.hpp"
#include "core/paths.hpp"
#include "core/settings_rules.hpp"
#include "platform/locale.hpp"

namespace mirelpad::app {
namespace {

constexpr std::string_view TARGET = "mirelpad_lib::shell";

using core::ApiError;

std::unexpected<ApiError> refuse(std::string message) { return std::unexpected(ApiError::plain(std::move(message))); }

// Everything an update may change, checked before anything applies.
struct CheckedUpdate {
  // An empty optional means that the update did not name the key, so the applier leaves that
  // setting as it is.
  std::optional<std::string> mode, name, language, update_mode;
  std::optional<core::ColorChanges> colors;
  std::optional<double> zoom;
  std::optional<bool> spell_enabled;
  std::optional<std::vector<std::string>> spell_languages, spell_words;
  std::optional<bool> show_logo, format_toolbar, line_numbers, word_count, render_html, whats_new, system_title_bar;
  std::optional<std::uint64_t> flash_seconds;
  // An empty content_width is a value of its own and clears the width, so the presence of the key
  // needs this separate flag.
  bool has_content_width = false;
  std::optional<double> content_width;
  std::optional<core::KeymapChanges> keymap;
  std::optional<core::NewSheetChange> new_sheet;
};

// Accepts a string that matches one of the choices exactly, case included. A value of another JSON
// type gets the same message as an unknown word.
std::expected<std::string, std::string> choice(const Json& value, std::span<const std::string_view> choices,
                                               std::string message) {
  if (value.is_string()) {
    const auto text = value.get<std::string>();
    for (std::string_view c : choices) {
      if (c == text) return text;
    }
  }
  return std::unexpected(std::move(message));
}

// Each tag must name an installed language (ignoring ASCII case) and takes its spelling; with no installed
// languages known every tag passes.
std::expected<std::vector<std::string>, std::string> installed_spelling(const std::vector<std::string>& tags,
                                                                        const std::vector<std::string>& installed) {
  if (installed.empty()) return tags;
  // Unknown tags are collected instead of stopping at the first, so one error can name them
  // together.
  std::vector<std::string> out, unknown;
  for (const auto& tag : tags) {
    auto found = std::ranges::find_if(installed, [&](const auto& t) { return core::equals_ignore_ascii_case(t, tag); });
    if (found == installed.end()) {
      unknown.push_back(tag);
    } else {
      // The installed spelling replaces the given one: with de-DE installed, "DE-de" becomes
      // "de-DE". A tag given twice stays twice here; apply_checked passes the list through
      // unique_language_tags later.
      out.push_back(*found);
    }
  }
  if (!unknown.empty()) return std::unexpected(core::unknown_spell_languages_error(unknown, installed));
  return out;
}

// A bare true or false is short for an object with just enabled. An object may carry any part of
// the three fields, and an empty one is accepted and changes nothing. The update can be half
// filled when an error comes back, which is why check_update returns the error and drops the
// struct.
std::expected<void, std::string> check_spellcheck(const Json& value, const std::vector<std::string>& installed,
                                                  CheckedUpdate& update) {
  if (value.is_boolean()) {
    update.spell_enabled = value.get<bool>();
    return {};
  }
  if (!value.is_object()) {
    return std::unexpected(
        "Parameter spellcheck must be an object with enabled, languages, and words, or true or false.");
  }
  for (const auto& [field, member] : value.items()) {
    if (field == "enabled") {
      if (!member.is_boolean()) return std::unexpected("spellcheck.enabled must be true or false.");
      update.spell_enabled = member.get<bool>();
    } else if (field == "languages" || field == "words") {
      auto list = core::parse_string_list_param(member, "spellcheck." + field);
      if (!list) return std::unexpected(list.error());
      if (field == "languages") {
        auto known = installed_spelling(*list, installed);
        if (!known) return std::unexpected(known.error());
        update.spell_languages = std::move(*known);
      } else {
        update.spell_words = std::move(*list);
      }
    } else {
      return std::unexpected(fmt::format("Unknown spellcheck field \"{}\". Use enabled, languages, and words.", field));
    }
  }
  return {};
}

// Checks only the shape: each member must be a string or null, so that the error can name the
// action. Whether a chord can really be used shows when check_key applies the changes to a copy of
// the keymap.
std::expected<core::KeymapChanges, std::string> check_keymap(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected("Parameter keymap must be an object, for example {\"closeTab\":\"ctrl+alt+w\"}.");
  }
  for (const auto& [action, chord] : value.items()) {
    if (!chord.is_string() && !chord.is_null()) {
      return std::unexpected(
          fmt::format("The chord of {} must be a string such as \"ctrl+w\", \"default\", or null.", action));
    }
  }
  return core::keymap_changes_from_object(value);
}

// The value of one key of an update, checked and kept in the update.
std::expected<void, std::string> check_key(const std::string& key, const Json& value, const Json& params,
                                           CheckedUpdate& update, const core::Keymap& keymap,
                                           const std::vector<std::string>& installed_languages) {
  using Result = std::expected<void, std::string>;
  // Joins a parser's result to its field in the update: an error text is passed on and the field
  // stays untouched, a good value is moved in.
  const auto keep = [](auto parsed, auto& out) -> Result {
    if (!parsed) return std::unexpected(parsed.error());
    out = std::move(*parsed);
    return {};
  };
  if (key == "updateMode") {
    return keep(choice(value, core::UPDATE_MODES, "Parameter updateMode must be manual, notify, or automatic."),
                update.update_mode);
  }
  if (key == "mode")
    return keep(choice(value, core::THEME_MODES, "Parameter mode must be system, light, or dark."), update.mode);
  if (key == "name") {
    return keep(choice(value, core::THEME_NAMES, "Parameter name must be one of blatt, papier, moos, tinte."),
                update.name);
  }
  if (key == "language") {
    return keep(choice(value, core::UI_LANGUAGES, "Parameter language must be system, en, or de."), update.language);
  }
  if (key == "colors") return keep(core::parse_colors_param(value), update.colors);
  if (key == "zoom") return keep(core::parse_zoom_param(value), update.zoom);
  if (key == "spellcheck") return check_spellcheck(value, installed_languages, update);
  if (key == "flashSeconds") return keep(core::parse_flash_seconds_param(value), update.flash_seconds);
  if (key == "newSheet") return keep(core::parse_new_sheet_param(value), update.new_sheet);
  if (key == "contentWidth") {
    // Set before the value is parsed, which is fine because a parse error discards the whole
    // update together with this flag.
    update.has_content_width = true;
    return keep(core::parse_content_width_param(value), update.content_width);
  }
  if (key == "keymap") {
    auto changes = check_keymap(value);
    if (!changes) return std::unexpected(changes.error());
    // Tried on a copy now, so a refused chord leaves every other key of the update unapplied too.
    core::Keymap trial = keymap;
    if (auto applied = core::apply_keymap_changes(trial, *changes); !applied) return std::unexpected(applied.error());
    // The changes are kept, not the trial keymap. apply_checked runs them again on the live
    // keymap, which is still the one tried here because the caller holds the state lock
    // throughout.
    update.keymap = std::move(*changes);
    return {};
  }
  // Pairs the key of each plain boolean with its field. A new boolean setting needs a pair here as
  // well as a rule in the settings table, otherwise its key passes the checks and its value is
  // dropped without an error.
  for (auto [name, out] : {std::pair{"systemTitleBar", &update.system_title_bar},
                           std::pair{"showLogo", &update.show_logo}, std::pair{"formatToolbar", &update.format_toolbar},
                           std::pair{"lineNumbers", &update.line_numbers}, std::pair{"wordCount", &update.word_count},
                           std::pair{"renderHtml", &update.render_html}, std::pair{"whatsNew", &update.whats_new}}) {
    if (key == name) return keep(core::parse_bool_param(params, key), *out);
  }
  return {};  // every key was found in the table before
}

// The refusals have a fixed order: agentPermissions first, even when the update comes from the
// user, then unknown keys, then keys refused to agents, and the values last. An update with a bad
// zoom followed by an unknown key therefore reports the unknown key.
std::expected<CheckedUpdate, std::string> check_update(const Json& params, bool from_user, const core::Keymap& keymap,
                                                       const std::vector<std::string>& installed_languages) {
  if (params.contains("agentPermissions"))
    return std::unexpected(std::string(core::AGENT_PERMISSIONS_USER_ONLY_MESSAGE));
  for (const auto& [key, value] : params.items()) {
    if (!core::find_settings_key_rule(key)) return std::unexpected(core::unknown_setting_error(key));
  }
  if (!from_user) {
    // This walks the rule table, not the update, so with several refused keys the message belongs
    // to the first one in table order.
    for (const auto& rule : core::SETTINGS_KEY_RULES) {
      if (rule.user_only == core::UserOnlyRule::AlwaysRefused && params.contains(rule.key)) {
        return std::unexpected(std::string(rule.user_only_message));
      }
    }
  }
  // Each key is checked in the order of the update, so the error names the first bad key as it was sent.
  CheckedUpdate update;
  for (const auto& [key, value] : params.items()) {
    if (auto ok = check_key(key, value, params, update, keymap, installed_languages); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return update;
}

// Tells whether a value was given and differs from the stored one, so callers can announce real
// changes only. T is deduced from both arguments, which rules out fields that are optional
// themselves; showLogo and updateMode are compared by hand for that reason.
template <class T>
bool store_if_changed(T& stored, const std::optional<T>& given) {
  if (!given || stored == *given) return false;
  stored = *given;
  return true;
}

// Keeps the first of equal words in the given order and drops empty ones. The comparison is exact,
// so "ab", "", "ab", "AB" becomes "ab", "AB".
std::vector<std::string> unique_words(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const auto& word : words) {
    if (!word.empty() && std::ranges::find(out, word) == out.end()) out.push_back(word);
  }
  return out;
}

// Needs the state lock held and an update that passed check_update, since nothing is refused from
// here on. Work that takes the state lock itself belongs in apply_settings_update after the lock
// is released, as with the update mode and the title bar.
void apply_checked(Shell& shell, ShellState& state, CheckedUpdate& u) {
  core::AppSettings& s = state.settings;
  // Both values are stored before the one call, so an update with mode and name together changes
  // the theme once. The call is made even when neither value differs from the stored one.
  if (u.mode || u.name) {
    store_if_changed(s.theme, u.mode);
    store_if_changed(s.themeName, u.name);
    apply_theme_change(shell, state);
  }
  if (u.colors) {
    // The changes are collected on a copy and compared as a whole, so several colors give one
    // message and an update that ends at the same colors gives none.
    core::ColorChoices copy = s.colors;
    for (auto& [element, value] : *u.colors) (void)core::set_color_choice(copy, element, value);
    if (copy != s.colors) {
      s.colors = copy;
      send_settings_message(shell, state);
      settings_changed(shell, state);
    }
  }
  if (u.zoom) set_zoom(shell, state, *u.zoom);
  if (store_if_changed(s.spellcheck.enabled, u.spell_enabled)) {
    send_settings_message(shell, state);
    settings_changed(shell, state);
  }
  if (u.spell_languages) {
    auto languages = unique_language_tags(*u.spell_languages);
    // Languages never set differ from an empty list, so a given empty list is still stored and
    // announced the first time.
    if (!s.spellcheck.languages || *s.spellcheck.languages != languages) {
      s.spellcheck.languages = std::move(languages);
      // This also hands the settings to the spell checker and calls settings_changed, so neither
      // is repeated here.
      send_spell_changed(shell, state);
    }
  }
  if (u.spell_words) {
    auto words = unique_words(*u.spell_words);
    if (s.spellcheck.words != words) {
      s.spellcheck.words = std::move(words);
      send_spell_changed(shell, state);
    }
  }
  if (u.show_logo && s.showLogo != u.show_logo) {
    s.showLogo = u.show_logo;
    settings_changed(shell, state);
  }
  if (store_if_changed(s.language, u.language)) {
    const auto locale = platform::preferred_ui_language();
    // Replaced before settings_changed runs, so code reading the language from there on gets the
    // new one. Relaxed order is enough because the value stands alone and publishes no other data.
    core::CURRENT_UI_LANGUAGE.store(core::ui_language(s.language, locale), std::memory_order_relaxed);
    settings_changed(shell, state);
  }
  if (store_if_changed(s.formatToolbar, u.format_toolbar)) {
    send_settings_message(shell, state);
    settings_changed(shell, state);
  }
  // These four call settings_changed without a settings message from here, unlike the toolbar and
  // the flash time around them.
  for (auto [stored, given] : {std::pair{&s.lineNumbers, &u.line_numbers}, std::pair{&s.wordCount, &u.word_count},
                               std::pair{&s.renderHtml, &u.render_html}, std::pair{&s.whatsNew, &u.whats_new}}) {
    if (store_if_changed(*stored, *given)) settings_changed(shell, state);
  }
  if (store_if_changed(s.flashSeconds, u.flash_seconds)) {
    send_settings_message(shell, state);
    settings_changed(shell, state);
  }
  // Without echo the page gets a layout message even when the width stays the same.
  if (u.has_content_width) apply_content_width(shell, state, u.content_width, false);
  if (u.keymap) {
    auto changed = core::apply_keymap_changes(state.keymap, *u.keymap);
    // The first test is for success, the second for whether any chord really changed; a chord set
    // to what it already was sends nothing.
    if (changed && *changed) {
      shell.send(core::keymap_message(state.keymap));
      settings_changed(shell, state);
    }
  }
  if (u.new_sheet) {
    // Location and folder share one flag, so a change of both calls settings_changed once.
    bool changed = store_if_changed(s.newSheet.location, u.new_sheet->location);
    if (u.new_sheet->folder) {
      // The folder is compared and stored in its absolute form; if it has none, the text is kept
      // as given.
      const std::string folder = core::absolute_windows_path(*u.new_sheet->folder).value_or(*u.new_sheet->folder);
      if (s.newSheet.folder != folder) {
        s.newSheet.folder = folder;
        changed = true;
      }
    }
    if (changed) settings_changed(shell, state);
  }
}

}  // namespace

core::ApiResult<Json> apply_settings_update(Shell& shell, const Json& params, bool from_user) {
  // Asked before the state lock: the spell thread may take a moment to answer.
  std::vector<std::string> installed;
  // The installed languages are fetched only when the update names spell languages. Otherwise the
  // list stays empty, and check_spellcheck does not reach installed_spelling, where an empty list
  // would let every tag pass.
  if (const Json* spellcheck = object_member(params, "spellcheck"); spellcheck && spellcheck->contains("languages")) {
    installed = installed_spell_languages(shell);
  }
  CheckedUpdate update;
  {
    auto state = core::lock(shell.state);
    // Params that are not an object count as an empty update: nothing changes and the caller still
    // gets the snapshot.
    auto checked = check_update(params.is_object() ? params : Json::object(), from_user, state->keymap, installed);
    if (!checked) return refuse(checked.error());
    update = std::move(*checked);
    apply_checked(shell, *state, update);
  }
  // The update mode and the title bar need messages that take their own locks, so they come last.
  if (update.update_mode) {
    bool changed = false;
    bool wake_schedule = false;
    {
      auto state = core::lock(shell.state);
      // Read before the mode is replaced, because the schedule is woken only on the step from a
      // mode without checks to one with them. A switch between two checking modes leaves the
      // schedule alone.
      const bool checked_before = core::update_checks_enabled(state->settings.updateMode);
      if (state->settings.updateMode != update.update_mode) {
        state->settings.updateMode = update.update_mode;
        settings_changed(shell, *state);
        changed = true;
        wake_schedule = !checked_before && core::update_checks_enabled(update.update_mode);
      }
    }
    if (changed) send_update_state(shell);
    // The first check of a mode that checks by itself follows at once.
    if (wake_schedule) wake_update_schedule(shell);
  }
  if (update.system_title_bar) {
    bool changed = false;
    {
      auto state = core::lock(shell.state);
      changed = store_if_changed(state->settings.systemTitleBar, update.system_title_bar);
      if (changed) settings_changed(shell, *state);
    }
    if (changed) {
      // The setting is stored even when there is no window yet to apply it to.
      if (shell.window) shell.window->set_system_title_bar(*update.system_title_bar);
      send_window_state(shell);
    }
  }
  // The lock was released in between, so the snapshot shows the settings as they are now,
  // including changes another thread made meanwhile.
  auto state = core::lock(shell.state);
  return settings_snapshot(shell, *state);
}

// Brings any number to a zoom from 0.5 to 2.0 in steps of 0.1: 1.26 becomes 1.3, 7 becomes 2.0,
// and NaN or infinity becomes 1.0.
void set_zoom(Shell& shell, ShellState& state, double value) {
  double zoom = std::isfinite(value) ? std::clamp(value, 0.5, 2.0) : 1.0;
  zoom = std::round(zoom * 10) / 10;
  // The small tolerance treats values that differ only in their last binary digits as equal, so
  // they cause no message and no save.
  if (std::fabs(zoom - state.settings.zoom) < 1e-9) return;
  state.settings.zoom = zoom;
  send_settings_message(shell, state);
  settings_changed(shell, state);
}

// Only the sign of the step counts: 3 at zoom 1.2 gives 1.3, just as 0.5 would. Zero or a value
// that is not finite returns to 1.0. At 2.0 a further step up is clamped back to 2.0, and set_zoom
// then sends nothing.
void zoom_step(Shell& shell, double step) {
  auto state = core::lock(shell.state);
  double wanted = 1.0;
  if (std::isfinite(step) && step != 0) wanted = state->settings.zoom + (step > 0 ? 0.1 : -0.1);
  set_zoom(shell, *state, wanted);
}

// Stores a whole number of at least 400, or no width when the request is empty or not finite.
void apply_content_width(Shell& shell, ShellState& state, std::optional<double> requested, bool echo) {
  std::optional<double> width;
  if (requested && std::isfinite(*requested)) width = std::nearbyint(std::max(*requested, 400.0));
  const bool changed = state.settings.contentWidth != width;
  state.settings.contentWidth = width;
  // With echo set the page hears back only if it got something other than it asked for: 350 is
  // stored as 400 and sent, 640 is stored as it is and not sent.
  if (!echo || width != requested) shell.send(layout_message(width));
  if (changed) settings_changed(shell, state);
}

core::AppSettings settings_for_save(Shell& shell, const ShellState& state) {
  core::AppSettings saved = state.settings;
  saved.keymap = core::keymap_to_json(state.keymap);
  saved.tabs.clear();
  for (const auto& tab : state.tabs.tabs) {
    // Tabs without a session key are left out of the saved list.
    if (auto key = core::tab_session_key(tab)) saved.tabs.push_back(*key);
  }
  const core::ShellTab* active = core::active_tab(state.tabs);
  saved.activeTab = active ? core::tab_session_key(*active) : std::nullopt;

  // Cleared first because the copy may still carry an older layout; with a single pane the field
  // stays empty.
  saved.windows.reset();
  if (core::pane_count(state.layout) > 1) {
    // The live layout refers to tabs by id, the saved one by session key. A tab that is gone or
    // has no key gives no value.
    auto to_key = [&](const std::string& id) -> std::optional<std::string> {
      const core::ShellTab* tab = core::find_tab(state.tabs, id);
      return tab ? core::tab_session_key(*tab) : std::nullopt;
    };
    Json layout = core::layout_to_session_json(state.layout.root, to_key);
    // Only a layout that reads back is kept, so a bad one can never stop the next start.
    auto any_tab = [](const std::string& key) -> std::optional<std::string> { return key; };
    // any_tab accepts every key, so this tests the form of the layout and not which tabs can be
    // opened again.
    if (core::restore_layout(layout, any_tab)) saved.windows = std::vector<Json>{Json{{"layout", std::move(layout)}}};
  }

  Json view_states = Json::object();
  std::vector<std::string> seen;
  for (const auto& tab : state.tabs.tabs) {
    auto key = core::tab_session_key(tab);
    if (!key || !tab.view_state) continue;
    // Keys are compared in NFC, so a path with é as one character and one with e plus a combining
    // accent count as the same file. The first tab in order wins, and its key is saved in its own
    // spelling.
    const std::string nfc = core::to_nfc(*key);
    if (std::ranges::find(seen, nfc) != seen.end()) continue;
    seen.push_back(nfc);
    view_states[*key] = *tab.view_state;
  }
  saved.viewStates = view_states.empty() ? std::nullopt : std::optional<Json>(std::move(view_states));
  saved.viewModes = state.view_mode_store.entries.empty()
                        ? std::nullopt
                        : std::optional<Json>(core::view_modes_to_json(state.view_mode_store));
  // Stores whether the theme resolves to dark at the time of saving, and only when there is a
  // window record to hold it.
  if (saved.window) saved.window->dark = resolve_dark(state);
  (void)shell;
  return saved;
}

void save_settings_and_session(Shell& shell) {
  core::AppSettings saved;
  {
    auto state = core::lock(shell.state);
    saved = settings_for_save(shell, *state);
  }
  if (auto written = core::write_settings_file(shell.config.settings_path, saved); !written) {
    core::log_warn(TARGET, "Cannot save settings: {}", written.error());
  }
}

}  // namespace mirelpad::app
