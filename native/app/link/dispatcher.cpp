/*
 * Turns messages from the page into work on the shell. editor_message parses a raw message and
 * hands its body to the code for its kind; a shortcut goes on through dispatch_key_chord to
 * run_app_action, which performs the action or sends it to the page as a command. The code here
 * reaches the shell's tabs, settings and keymap under the state lock. Jobs for a work thread own
 * copies of what they use, because the parsed message is gone once editor_message returns. A
 * message without a member it requires is dropped with no reply.
 */
#include "app/link/dispatcher.hpp"

#include "app/link/window_chrome.hpp"

#include "app/shell/dialogs.hpp"
#include "app/shell/first_screen.hpp"
#include "app/shell/page_messages.hpp"
#include "app/shell/page_texts.hpp"
#include "app/shell/questions.hpp"
#include "app/shell/shell_calls.hpp"
#include "app/shell/shell_links.hpp"
#include "app/shell/shell_save.hpp"
#include "app/shell/shell_settings.hpp"
#include "app/shell/shell_spell.hpp"
#include "app/shell/shell_state.hpp"
#include "app/shell/shell_tabs.hpp"
#include "app/shell/shell_writes.hpp"
#include "core/keymap.hpp"
#include "core/log.hpp"
#include "core/theme_colours.hpp"
#include "platform/theme.hpp"

namespace mirelpad::app {
namespace {

constexpr std::string_view TARGET = "mirelpad_lib::shell";

// The thread holds its own ShellRef, so the shell lives at least as long as the job. Each job has
// its own thread and two jobs can finish in either order, so work that depends on message order
// does not belong here.
void on_work_thread(const ShellRef& shell, std::function<void(const ShellRef&)> job) {
  // A job that cannot get its thread is dropped; a shell call then ends by the page's own time-out.
  core::spawn_named_thread("mirelpad-work", [shell, job = std::move(job)] { job(shell); });
}

void on_palette(const ShellRef& shell, const Json& message) {
  // Parsed before the lock is taken; a malformed palette leaves the stored one as it was.
  auto palette = core::palette_from_page(message);
  if (!palette) {
    core::log_warn("mirelpad_lib::web", "Bad palette from the editor.");
    return;
  }
  auto state = core::lock(shell->state);
  state->settings.palette = std::move(*palette);
  apply_theme_change(*shell, *state);
}

// An untitled sheet's text is kept under the state lock, while a tab with a file goes through
// handle_changed with the lock released. In both cases send_tab_state runs before the write event
// is handled, and that last step holds no lock.
void on_changed(const ShellRef& shell, const Json& message) {
  auto doc_id = text_member(message, "docId");
  if (!doc_id) return;
  // Without its text or its changes the message is malformed: taking it as empty would empty the file.
  auto text = changed_text(*shell, *doc_id, message);
  if (!text) return;
  // Passed on as read, even when absent: unlike docId and the text, neither number decides whether
  // the change is taken.
  const auto seq = whole_number_member(message, "seq");
  const auto version = whole_number_member(message, "version");
  std::optional<WriteEvent> event;
  bool untitled = false;
  {
    auto state = core::lock(shell->state);
    const core::ShellTab* tab = core::find_tab(state->tabs, *doc_id);
    if (!tab) return;
    // Noted in a local because tab points into the guarded list and must not be used once the lock
    // is released.
    untitled = !tab->path;
    if (untitled) {
      // The text is moved either here or into handle_changed below, never both, since untitled
      // selects one of the two.
      keep_untitled_text(*shell, *state, *doc_id, std::move(*text));
      event = untitled_text_event(*state, *doc_id, seq);
      send_tab_state(*shell, *state);
    }
  }
  if (!untitled) {
    event = handle_changed(*shell, *doc_id, std::move(*text), seq, version);
    auto state = core::lock(shell->state);
    send_tab_state(*shell, *state);
  }
  if (event) handle_write_event(shell, std::move(*event));
}

void on_dirty(const ShellRef& shell, const Json& message) {
  auto doc_id = text_member(message, "docId");
  if (!doc_id) return;
  auto dirty = message.find("dirty");
  // A missing or non-boolean "dirty" counts as false: a tab with a file is then marked clean, an
  // untitled one keeps its marks.
  const bool is_dirty = dirty != message.end() && dirty->is_boolean() && dirty->get<bool>();
  auto state = core::lock(shell->state);
  core::ShellTab* tab = core::find_tab(state->tabs, *doc_id);
  if (!tab) return;
  // An untitled sheet that was ever dirty stays marked, so an untouched-sheet replacement never takes it.
  if (tab->path) {
    tab->dirty = is_dirty;
  } else if (is_dirty) {
    tab->dirty = true;
    tab->kept = true;
  }
  send_tab_state(*shell, *state);
}

void on_view_state(const ShellRef& shell, const Json& message) {
  auto doc_id = text_member(message, "docId");
  const Json* view_state = object_member(message, "state");
  if (!doc_id || !view_state) return;
  record_view_state(*shell, *doc_id, *view_state);
}

void on_spell(const ShellRef& shell, const Json& message) {
  auto chunks = parse_spell_chunks(message);
  if (!chunks) return;
  // Kept exactly as the page sent it, or null when it sent none, so that the result can carry it.
  Json req_id = message.contains("reqId") ? message["reqId"] : Json(nullptr);
  on_work_thread(shell, [req_id = std::move(req_id), chunks = std::move(*chunks)](const ShellRef& s) {
    send_spell_result(*s, req_id, chunks);
  });
}

void on_spell_suggest(const ShellRef& shell, const Json& message) {
  auto word = text_member(message, "word");
  if (!word) return;
  Json req_id = message.contains("reqId") ? message["reqId"] : Json(nullptr);
  on_work_thread(shell, [req_id = std::move(req_id), word = std::move(*word)](const ShellRef& s) {
    send_spell_suggestions(*s, req_id, word);
  });
}

void on_shell_call(const ShellRef& shell, const Json& message) {
  auto method = text_member(message, "method");
  if (!method) return;
  Json call_id = message.contains("callId") ? message["callId"] : Json(nullptr);
  const Json* params_member = object_member(message, "params");
  // A call without params gets an empty object, so run_shell_call is handed a value either way.
  Json params = params_member ? *params_member : Json::object();
  on_work_thread(shell, [call_id = std::move(call_id), method = std::move(*method), params = std::move(params)](
                            const ShellRef& s) { run_shell_call(s, call_id, method, params); });
}

}  // namespace

void page_ready(const ShellRef& shell) {
  if (shell->page_link->ready().reloaded) show_and_present(*shell);
  // The page link is released before the state lock is taken.
  const bool dark = platform::system_prefers_dark();
  auto state = core::lock(shell->state);
  // Only a real difference is applied, so a page that reports ready under an unchanged preference
  // causes no theme work.
  if (state->system_dark != dark) set_system_dark(*shell, *state, dark);
}

void editor_message(const ShellRef& shell, const Json& raw) {
  auto message = read_page_message(raw);
  if (!message) return;
  const Json& body = message->body;
  switch (message->kind) {
    case PageMessageKind::Ready: page_ready(shell); break;
    case PageMessageKind::Palette:
      // Comes before the palette is parsed, so it happens for a malformed palette too.
      shell->start_later->release();
      on_palette(shell, body);
      break;
    case PageMessageKind::Changed: on_changed(shell, body); break;
    case PageMessageKind::Dirty: on_dirty(shell, body); break;
    case PageMessageKind::ViewState: on_view_state(shell, body); break;
    case PageMessageKind::OpenLink: {
      auto target = text_member(body, "target");
      if (!target) break;
      const auto first = target->find_first_not_of(" \t\r\n\f\v");
      if (first == std::string::npos) break;
      // The length counts both ends: for "  a.md " first is 2 and the last kept position is 5, so
      // 5 - 2 + 1 = 4 characters remain, "a.md". A target of nothing but whitespace has already
      // been dropped.
      std::string trimmed = target->substr(first, target->find_last_not_of(" \t\r\n\f\v") - first + 1);
      auto doc_id = text_member(body, "docId");
      // Only the target is required; docId may stay absent and kind falls back to an empty string.
      std::string kind = text_member(body, "kind").value_or("");
      on_work_thread(shell, [doc_id, kind, trimmed](const ShellRef& s) { (void)open_link(s, doc_id, kind, trimmed); });
      break;
    }
    case PageMessageKind::Spell: on_spell(shell, body); break;
    case PageMessageKind::SpellSuggest: on_spell_suggest(shell, body); break;
    case PageMessageKind::SpellAdd:
      if (auto word = text_member(body, "word")) spell_add(*shell, *word);
      break;
    case PageMessageKind::SpellIgnore:
      if (auto word = text_member(body, "word")) spell_ignore(*shell, *word);
      break;
    case PageMessageKind::Shortcut: {
      std::string key = text_member(body, "key").value_or("");
      on_work_thread(shell, [key](const ShellRef& s) { dispatch_key_chord(s, key); });
      break;
    }
    case PageMessageKind::Zoom: {
      auto step = number_member(body, "step");
      // A missing step becomes 0, the same value run_app_action passes for "zoomReset".
      zoom_step(*shell, step.value_or(0));
      break;
    }
    case PageMessageKind::ContentWidth: {
      auto state = core::lock(shell->state);
      apply_content_width(*shell, *state, number_member(body, "width"), true);
      break;
    }
    case PageMessageKind::Response: shell->page_link->complete_page_request(body); break;
    case PageMessageKind::RequestTaken: shell->page_link->note_request_taken(body); break;
    case PageMessageKind::DiskKept: {
      auto doc_id = text_member(body, "docId");
      auto version = whole_number_member(body, "version");
      if (doc_id && version) keep_disk_version(*shell, *doc_id, *version);
      break;
    }
    case PageMessageKind::ShellCall: on_shell_call(shell, body); break;
    case PageMessageKind::DialogResult: {
      auto id = text_member(body, "dialogId");
      auto choice = text_member(body, "choice");
      if (id && choice) complete_page_dialog(*shell, *id, *choice);
      break;
    }
    case PageMessageKind::CaptionRect: caption_rect_message(*shell, body); break;
    case PageMessageKind::FirstScreen:
      on_work_thread(shell, [body](const ShellRef& s) { keep_first_screen(*s, body); });
      break;
  }
}

// The tab switches are tried first and return even when no tab is open, so a keymap binding on the
// same chord is never reached.
void dispatch_key_chord(const ShellRef& shell, std::string_view raw_chord) {
  const std::string chord = core::normalize_chord(raw_chord);
  std::optional<std::string> action;
  {
    auto state = core::lock(shell->state);
    if (auto n = core::is_tab_switch_chord(chord)) {
      const auto count = state->tabs.tabs.size();
      if (count == 0) return;
      // Chords 1 to 8 pick the tab at that position if there is one; 9, or a number past the end,
      // picks the last. With three tabs, 2 gives index 1, while 5 and 9 both give index 2.
      const std::size_t index =
          *n < 9 && static_cast<std::size_t>(*n) <= count ? static_cast<std::size_t>(*n) - 1 : count - 1;
      // A copy, so the id does not refer into the tab list that activate_tab is given to work on.
      const std::string id = state->tabs.tabs[index].id;
      activate_tab(*shell, *state, id);
      return;
    }
    // The first binding that has the chord wins. Its action is copied because it is used after the
    // lock is released.
    for (const auto& binding : state->keymap.bindings) {
      if (core::binding_has_chord(binding, chord)) {
        action = std::string(binding.action);
        break;
      }
    }
  }
  // Runs with the lock released: the file actions take the state lock themselves in active_tab_of
  // and may wait for the user.
  if (action) run_app_action(shell, *action);
}

namespace {

// The active tab and whether it has a file.
std::optional<std::pair<std::string, bool>> active_tab_of(Shell& shell) {
  auto state = core::lock(shell.state);
  const core::ShellTab* tab = core::active_tab(state->tabs);
  if (!tab) return std::nullopt;
  // Copies rather than the tab pointer, which is valid only under the lock. The tab can change or
  // close before the caller uses the id.
  return std::pair{tab->id, tab->path.has_value()};
}

// The actions that open, save and close files; false for any other. Each may wait for the user.
bool run_file_action(const ShellRef& shell, std::string_view action) {
  if (action == "openFiles") {
    open_files_async(shell, open_dialog(*shell, true), true, {});
    return true;
  }
  if (action != "save" && action != "saveAs" && action != "closeTab") return false;
  const auto active = active_tab_of(*shell);
  // With no active tab there is nothing to save or close, but the action still counts as handled,
  // so run_app_action goes no further.
  if (!active) return true;
  const auto& [id, has_file] = *active;
  if (action == "closeTab") {
    close_tab_flow(shell, id);
  } else if (action == "saveAs" || !has_file) {
    // An untitled tab has no file to write to, so its "save" takes the same way as "saveAs".
    save_or_ask(*shell, id);
  } else if (auto saved = save_tab_quietly(*shell, id); saved && *saved == SaveOutcome::NotSaved) {
    // Only an outcome of NotSaved is shown to the user; an empty result from save_tab_quietly
    // passes without a message.
    show_write_error(*shell, id);
  }
  return true;
}

}  // namespace

// An id the keymap does not know ends here without a log line. Call it without the state lock,
// since the file actions take that lock.
void run_app_action(const ShellRef& shell, std::string_view action) {
  const core::KeymapAction* known = core::find_keymap_action(action);
  if (!known) return;
  if (run_file_action(shell, action)) return;
  if (action == "newTab") {
    new_sheet_command(*shell);
  } else if (action == "nextTab") {
    select_relative_tab(*shell, 1);
  } else if (action == "previousTab") {
    select_relative_tab(*shell, -1);
  } else if (action == "reopenClosedTab") {
    reopen_closed_tab(shell);
  } else if (action == "zoomIn") {
    zoom_step(*shell, 1);
  } else if (action == "zoomOut") {
    zoom_step(*shell, -1);
  } else if (action == "zoomReset") {
    zoom_step(*shell, 0);
  } else if (known->scope == core::KeymapScope::Editor || action == "settings") {
    // "settings" goes to the page whatever scope the keymap gives it.
    shell->send(Json{{"type", "command"}, {"action", action}});
  } else {
    // Reached by an id that the keymap knows but no branch above handles.
    core::log_info(TARGET, "The action {} is not available in this build.", action);
  }
}

}  // namespace mirelpad::app
