#include "app/shell/shell_state.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "app/shell/page_messages.hpp"
#include "app/shell/page_texts.hpp"
#include "core/agent_permissions.hpp"
#include "core/document_file.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/tab_writes.hpp"
#include "platform/locale.hpp"

namespace mirelpad::app {

Shell::Shell(ShellConfig config_in, ShellState initial, std::shared_ptr<PageLink> link,
             std::shared_ptr<MainWindowPort> main_window, std::string seen_privacy)
    : config(std::move(config_in)),
      page_link(std::move(link)),
      window(std::move(main_window)),
      state(std::move(initial)),
      seen_privacy_version(std::move(seen_privacy)) {}

namespace {

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Sends the message unless it equals the last one sent through that cache; the cache lock is held while
// sending so two senders cannot reorder a change and its cache.
void send_deduplicated(Shell& shell, core::Mutex<std::optional<Json>>& cache, Json message) {
  auto last = core::lock(cache);
  if (*last && **last == message) return;
  *last = message;
  shell.send(message);
}

}  // namespace

Json tab_info_json(const core::ShellTab& tab, bool active) {
  Json info{{"tabId", tab.id}};
  info["path"] = text_or_null(tab.path);
  info["title"] = core::tab_title(tab);
  info["dirty"] = core::tab_is_dirty(tab);
  info["active"] = active;
  info["deletedOnDisk"] = tab.deleted_on_disk;
  info["mode"] = tab.view_mode;
  info["tooLarge"] = tab.too_large;
  return info;
}

void send_tab_state(Shell& shell, const ShellState& state) {
  if (state.restoring_session) return;
  Json tabs = Json::array();
  for (const auto& tab : state.tabs.tabs) tabs.push_back(tab_info_json(tab, state.tabs.active == tab.id));
  Json message{{"type", "tabState"}, {"tabs", std::move(tabs)}};
  message["activeTabId"] = text_or_null(state.tabs.active);
  message["layout"] = core::layout_to_page_json(state.layout.root);
  send_deduplicated(shell, shell.last_tab_state, std::move(message));
}

void send_window_state(Shell& shell) {
  const WindowFlags flags = shell.window ? shell.window->flags().value_or(WindowFlags{}) : WindowFlags{};
  const bool system_title_bar = core::lock(shell.state)->settings.systemTitleBar;  // rank 2, released at once
  Json message{{"type", "windowState"},
               {"maximized", flags.maximized},
               {"fullscreen", flags.fullscreen},
               {"focused", flags.focused},
               {"tiled", false},
               {"titleBar", system_title_bar ? "system" : "custom"},
               {"insetLeft", 0}};
  // The buttons in the desktop's order and look. Without the desktop's frame no border resizes the
  // window, so the page's edges do.
  const WindowButtonLook& look = shell.config.button_look;
  message["buttonLayout"] = Json{{"side", look.side}, {"buttons", look.buttons}, {"style", look.style}};
  message["doubleClick"] = look.double_click;
  message["accentColor"] = text_or_null(*core::lock(shell.accent_colour));
  message["edgeResize"] = !system_title_bar;
  send_deduplicated(shell, shell.last_window_state, std::move(message));
}

void set_accent_colour(Shell& shell, std::optional<std::string> colour) {
  {
    auto accent = core::lock(shell.accent_colour);
    if (*accent == colour) return;
    *accent = std::move(colour);
  }
  send_window_state(shell);
}

void send_update_state(Shell& shell) {
  std::optional<std::string> mode = core::lock(shell.state)->settings.updateMode;
  UpdateStatus status = *core::lock(shell.update_status);
  shell.send(update_state_message(status, mode, shell.config.version, shell.config.can_install_updates));
}

void wake_settings_writer(Shell& shell) {
  if (auto& writer = *core::lock(shell.settings_wake)) writer->wake();
}

void record_view_state(Shell& shell, std::string_view tab_id, const Json& view_state) {
  bool wake = false;
  {
    auto state = core::lock(shell.state);  // rank 2
    core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
    if (!tab) return;
    tab->view_state = view_state;
    wake = core::tab_session_key(*tab).has_value();
  }
  if (wake) wake_settings_writer(shell);
}

bool resolve_dark(const ShellState& state) {
  const std::string& mode = state.settings.theme;
  if (mode == "dark") return true;
  if (mode == "light") return false;
  return state.system_dark;
}

Json theme_message(const ShellState& state) {
  return Json{{"type", "theme"}, {"mode", resolve_dark(state) ? "dark" : "light"}, {"name", state.settings.themeName}};
}

namespace {
Json finite_or_null(double value) { return std::isfinite(value) ? number_json(value) : Json(nullptr); }
}  // namespace

Json settings_message(const core::AppSettings& settings) {
  return Json{{"type", "settings"},
              {"spellcheck", settings.spellcheck.enabled},
              {"colors", core::color_choices_json(settings.colors)},
              {"flashSeconds", settings.flashSeconds},
              {"formatToolbar", settings.formatToolbar},
              {"zoom", finite_or_null(settings.zoom)}};
}

void send_settings_message(Shell& shell, const ShellState& state) { shell.send(settings_message(state.settings)); }

std::vector<std::string> spell_language_setting(const ShellState& state) {
  if (state.settings.spellcheck.languages) return *state.settings.spellcheck.languages;
  return state.auto_spell_languages;
}

std::string new_sheet_folder(const Shell& shell, const core::AppSettings& settings) {
  if (settings.newSheet.folder) return *settings.newSheet.folder;
  return core::join_path(shell.config.documents_folder, "Mirelpad");
}

Json settings_snapshot(Shell& shell, const ShellState& state) {
  const core::AppSettings& s = state.settings;
  Json snapshot = Json::object();
  snapshot["mode"] = s.theme;
  snapshot["name"] = s.themeName;
  snapshot["colors"] = core::color_choices_json(s.colors);
  snapshot["zoom"] = finite_or_null(s.zoom);
  snapshot["spellcheck"] = Json{
      {"enabled", s.spellcheck.enabled}, {"languages", spell_language_setting(state)}, {"words", s.spellcheck.words}};
  snapshot["showLogo"] = s.showLogo.value_or(true);
  snapshot["flashSeconds"] = s.flashSeconds;
  snapshot["formatToolbar"] = s.formatToolbar;
  snapshot["lineNumbers"] = s.lineNumbers;
  snapshot["wordCount"] = s.wordCount;
  snapshot["renderHtml"] = s.renderHtml;
  snapshot["whatsNew"] = s.whatsNew;
  snapshot["language"] = s.language;
  snapshot["contentWidth"] = s.contentWidth ? finite_or_null(*s.contentWidth) : Json(nullptr);
  snapshot["keymap"] = core::keymap_to_json(state.keymap);
  snapshot["newSheet"] = Json{{"location", s.newSheet.location}, {"folder", new_sheet_folder(shell, s)}};
  snapshot["systemTitleBar"] = s.systemTitleBar;
  snapshot["updateMode"] = text_or_null(s.updateMode);
  snapshot["version"] = shell.config.version;
  snapshot["update"] = update_summary(*core::lock(shell.update_status));
  snapshot["agentPermissions"] = core::agent_permissions_json(s.agentPermissions);
  return snapshot;
}

namespace {

Json settings_changed_message(Shell& shell, const ShellState& state) {
  Json message{{"type", "settingsChanged"}};
  const Json snapshot = settings_snapshot(shell, state);
  for (const auto& [key, value] : snapshot.items()) message[key] = value;
  return message;
}

}  // namespace

void apply_theme_change(Shell& shell, const ShellState& state) {
  // The window's own colours first: a resize or a reload shows them before the page has drawn.
  if (shell.window) shell.window->set_theme(resolve_dark(state), state.settings.themeName);
  shell.send(theme_message(state));
  shell.send(settings_changed_message(shell, state));
  wake_settings_writer(shell);
}

void settings_changed(Shell& shell, const ShellState& state) {
  wake_settings_writer(shell);
  shell.send(settings_changed_message(shell, state));
}

void set_system_dark(Shell& shell, ShellState& state, bool dark) {
  const bool differs = state.system_dark != dark;
  state.system_dark = dark;
  if (differs && state.settings.theme == "system") apply_theme_change(shell, state);
}

void activate_tab(Shell& shell, ShellState& state, std::string_view tab_id) {
  if (!core::find_tab(state.tabs, tab_id)) return;
  core::set_active_tab(state.tabs, tab_id);
  if (const core::Pane* pane = core::pane_of_tab(state.layout, tab_id)) {
    const std::string pane_id = pane->id;
    const std::string tab(tab_id);
    // The pane shows the tab and takes the focus, and the tab keeps its place in the strip: the same move
    // the page makes when a tab is clicked.
    const auto index = static_cast<std::size_t>(std::ranges::find(pane->tabs, tab) - pane->tabs.begin());
    (void)core::place_tab(state.layout, tab, pane_id, std::nullopt, index, true);
    (void)core::set_focused_pane(state.layout, pane_id);
  }
  if (!state.restoring_session) shell.send(doc_message("show", tab_id));
  wake_settings_writer(shell);
  send_tab_state(shell, state);
}

std::optional<Json> recovery_entry_json(const ShellState& state, const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  auto found = state.recoveries.find(core::to_nfc(*path));
  if (found == state.recoveries.end()) return std::nullopt;
  return Json{{"text", found->second.text}, {"cause", text_or_null(found->second.cause)}};
}

namespace {

Json file_type_json(const core::ShellTab& tab) {
  auto name = core::extension_name(tab.path ? std::optional<std::string_view>(*tab.path) : std::nullopt);
  return name ? Json(*name) : Json(nullptr);
}

}  // namespace

// The text goes in last: it may be a whole document of 50 MB, and a JSON object that grows copies the
// members it holds (their names are constant, so they cannot be moved). The tab keeps the text shared
// with the record it came from, the message a copy of its own that is gone once sent.
Json open_message(core::ShellTab& tab, core::SharedText text, const std::optional<Json>& recovery) {
  Json message{{"type", "open"}, {"docId", tab.id}};
  message["path"] = text_or_null(tab.path);
  message["dir"] = text_or_null(core::tab_folder(tab));
  message["mode"] = tab.view_mode;
  message["fileType"] = file_type_json(tab);
  message["tooLarge"] = tab.too_large;
  message["version"] = tab.disk_version;
  if (tab.view_state) message["viewState"] = *tab.view_state;
  if (recovery) message["recovery"] = *recovery;
  message["textId"] = keep_opened_text(tab, text);
  message["text"] = text.str();
  return message;
}

Json mode_message(const core::ShellTab& tab) {
  Json message{{"type", "mode"}, {"docId", tab.id}, {"mode", tab.view_mode}};
  message["fileType"] = file_type_json(tab);
  message["tooLarge"] = tab.too_large;
  return message;
}

void send_host(Shell& shell) {
  Json host{{"type", "host"},
            {"platform", "linux"},
            {"version", shell.config.version},
            {"fileUrlBase", shell.config.file_url_base}};
  host["instance"] = text_or_null(shell.config.instance);
  host["locale"] = text_or_null(platform::preferred_ui_language());
  host["updatedFrom"] = text_or_null(shell.config.updated_from);
  host["privacyNoticeSeen"] = *core::lock(shell.seen_privacy_version);
  host["writeAcks"] = true;
  if (auto families = font_families_json(shell.config.font_check)) host["fontFamilies"] = std::move(*families);
  shell.send(host);

  core::lock(shell.last_window_state)->reset();
  core::lock(shell.last_tab_state)->reset();
  send_window_state(shell);
  send_update_state(shell);

  auto state = core::lock(shell.state);
  shell.send(theme_message(*state));
  shell.send(settings_message(state->settings));
  shell.send(core::keymap_message(state->keymap));
  shell.send(layout_message(state->settings.contentWidth));
  shell.send(settings_changed_message(shell, *state));
  send_tab_state(shell, *state);
}

void show_and_present(Shell& shell) {
  struct Noted {
    std::string id;
    std::optional<std::string> path;
    std::optional<core::SharedText> disk_text;
  };
  std::vector<Noted> noted;
  {
    auto state = core::lock(shell.state);
    for (const auto& tab : state->tabs.tabs) noted.push_back({tab.id, tab.path, tab.disk_text});
  }
  // Files are read without the lock, so edits and writes go on meanwhile; the second phase checks that
  // a tab's disk text is still the one noted before it uses a read.
  std::map<std::string, core::DocumentText> reads;
  for (const auto& tab : noted) {
    if (!tab.path) continue;
    if (auto read = core::read_document_file(*tab.path)) reads.emplace(tab.id, std::move(*read));
  }
  {
    auto state = core::lock(shell.state);
    for (auto& tab : state->tabs.tabs) {
      const auto recovery = recovery_entry_json(*state, tab.path);
      core::SharedText text = tab.disk_text ? *tab.disk_text : core::SharedText(tab.shell_text.value_or(""));
      auto read = reads.find(tab.id);
      auto note = std::ranges::find(noted, tab.id, &Noted::id);
      if (read != reads.end() && note != noted.end() && note->disk_text == tab.disk_text) {
        core::set_disk_text(tab, std::move(read->second));
        text = *tab.disk_text;
      }
      // A text the page sent but the file never got is shown again, so the reload loses none of it; the
      // tab stays dirty through its write error until the text reaches the file.
      if (tab.unwritten_text) text = *tab.unwritten_text;
      // The new view starts from the text sent, as clean as that text is: what the page that went had said
      // last (dirty after a key whose text was written since) no longer holds, and the new view only speaks
      // again once its text changes.
      if (tab.path) tab.dirty = tab.unwritten_text.has_value();
      // The new document view counts its writes from the start.
      tab.written_seq.reset();
      tab.failed_seq.reset();
      shell.send(open_message(tab, std::move(text), recovery));
    }
    if (state->tabs.active) shell.send(doc_message("show", *state->tabs.active));
  }
  send_host(shell);
}

}  // namespace mirelpad::app
