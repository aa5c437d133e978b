/*
 * Takes the text of a tab from the page to its file or to the unsaved store, and turns what
 * happened into events for the page. A file edit runs through handle_changed, a write outside the
 * state lock and record_write; the event that comes back is meant for handle_write_event. Untitled
 * text goes straight to the store. The document write lock is taken before the state lock and held
 * across the whole write, so writes stay in order while other threads can still use the tabs.
 * Copies of text that the file does not hold are kept in the store and deleted once they are no
 * longer needed. The last functions work the other way and ask the page for its current text.
 */
#include "app/shell/shell_writes.hpp"

#include <fmt/format.h>

#include "app/shell/page_messages.hpp"
#include "app/shell/page_texts.hpp"
#include "app/shell/questions.hpp"
#include "app/shell/shell_state.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/tab_writes.hpp"
#include "core/unsaved_store.hpp"
#include "core/utf8_text.hpp"

namespace mirelpad::app {
namespace {

constexpr std::string_view TARGET = "mirelpad_lib::shell";

// The answer travels with an outside change, so the page learns that its tab is already on the
// list of tabs the user is closing.
bool closing_by_user(const ShellState& state, std::string_view doc_id) {
  return std::ranges::find(state.user_closing_tabs, doc_id) != state.user_closing_tabs.end();
}

// Records a write's outcome on the tab and turns it into what the page is told. Runs with the state lock
// held; an outside change is sent at once.
std::optional<WriteEvent> record_write(Shell& shell, ShellState& state, std::string_view doc_id,
                                       const core::WriteRequest& request, const core::WriteOutcome& outcome) {
  core::ShellTab* tab = core::find_tab(state.tabs, doc_id);
  // The tab may have been closed while the write ran without the state lock. The file is written
  // all the same, but there is no tab left to update or to report on.
  if (!tab) return std::nullopt;
  core::WriteReport report = core::apply_write_result(*tab, request, outcome);
  // Both calls read fields that apply_write_result may just have changed: the first looks at the
  // unwritten text, the second at the written text. They have to come after it.
  keep_held_text(shell, *tab);
  settle_disk_version(shell, *tab);
  // A path that leads through another folder now: the tab shows its file as gone.
  if (const auto* failed = std::get_if<core::write_outcome::Failed>(&outcome); failed && failed->gone)
    send_tab_state(shell, state);
  if (auto* change = std::get_if<core::write_report::OutsideChange>(&report)) {
    // Sent under the same lock that recorded the change, with the last written seq, so the page
    // can tell which of its edits had reached the file. Nothing is returned, since the caller
    // would otherwise send it again.
    send_external(shell, state, write_event::External{change->id, change->text, change->version, tab->written_seq});
    return std::nullopt;
  }
  if (auto* failed = std::get_if<core::write_report::Failed>(&report)) {
    return write_event::WriteFailed{std::string(doc_id), failed->path, failed->message, failed->os_code, failed->seq};
  }
  const bool saved = std::holds_alternative<core::write_report::Written>(report) ||
                     std::holds_alternative<core::write_report::NothingNeeded>(report);
  // A write without a seq has nobody waiting for it, so it ends without an event.
  if (saved && request.seq) {
    // The file holds the text either way; the page waits for this seq.
    tab->written_seq = request.seq;
    return write_event::Written{std::string(doc_id), *request.seq};
  }
  return std::nullopt;
}

// The write itself, with the document write lock held and the state lock released.
std::optional<WriteEvent> write_and_record(Shell& shell, std::string_view doc_id, const core::WriteRequest& request) {
  // The slow part: no state lock is held here, and the request carries all that the write needs.
  // The state lock is taken again only for the outcome, and the tab is looked up anew by its id.
  const core::WriteOutcome outcome = core::write_document_file(request);
  auto state = core::lock(shell.state);
  return record_write(shell, *state, doc_id, request, outcome);
}

}  // namespace

// Handles one edit from the page. The write lock is held from reading the tab to recording the
// outcome, so a second edit cannot build its request on a state the first is about to change. An
// edit made against an older disk version is dropped: with the tab at version 5, one based on 4 is
// not written, while one based on 5, or one that names no version, goes on. An empty result means
// that there is nothing to tell the page now.
std::optional<WriteEvent> handle_changed(Shell& shell, std::string_view doc_id, core::SharedText text,
                                         std::optional<std::uint64_t> seq, std::optional<std::uint64_t> version) {
  auto write_lock = core::lock(shell.document_write);
  core::WriteRequest request;
  {
    auto state = core::lock(shell.state);
    core::ShellTab* tab = core::find_tab(state->tabs, doc_id);
    if (!tab) return std::nullopt;
    text = core::normalized_text(std::move(text));
    // Counted in UTF-16 units, where a character outside the basic plane counts as two. It is set
    // before the returns below, so it follows the page's text even when nothing is written.
    tab->length = core::utf16_length(text);
    if (!tab->path) return std::nullopt;
    // An edit of an older version: the page has been or will be sent the newer one and writes its merge.
    if (version && *version < tab->disk_version) return std::nullopt;
    // Writing now would bring back a file that was deleted outside. The text and its seq wait on
    // the tab instead, and write_held_text uses both if the file returns.
    if (tab->deleted_on_disk) {
      tab->unwritten_text = std::move(text);
      tab->failed_seq = seq;
      keep_held_text(shell, *tab);
      return std::nullopt;
    }
    // The disk must still hold a text the tab knows (or already this one), else it is an outside change.
    const std::string path = *tab->path;
    request = core::fill_write_request(*tab, path, std::move(text), tab->form, core::WriteMode::CheckedEdit, seq);
  }
  return write_and_record(shell, doc_id, request);
}

// Needs the state lock held by the caller. It returns nothing: a store failure stays on the tab in
// last_write_error, where untitled_text_event finds it, so that function is to be called
// afterwards.
void keep_untitled_text(Shell& shell, ShellState& state, std::string_view doc_id, std::string text) {
  core::ShellTab* tab = core::find_tab(state.tabs, doc_id);
  if (!tab || tab->path) return;
  text = core::normalize_newlines(std::move(text));
  tab->length = core::utf16_length(text);
  tab->shell_text = text;
  // Set by the first text that is not empty, and not cleared here when the text is emptied again.
  if (!text.empty()) tab->kept = true;

  bool wake = false;
  if (!text.empty()) {
    // The key is made once and used again for later texts, so each store call replaces the same
    // record. The settings writer is woken only when a key appears or goes, not for each edit.
    if (!tab->unsaved_key) {
      tab->unsaved_key = core::new_unsaved_id();
      wake = true;
    }
    core::UnsavedDoc doc{core::tab_title(*tab), tab->view_mode, text, std::nullopt, std::nullopt, std::nullopt};
    if (auto from = state.recovered_from.find(tab->id); from != state.recovered_from.end())
      doc.recovered_from = from->second;
    if (auto stored = core::store_unsaved_doc(shell.config.unsaved_folder, *tab->unsaved_key, doc); !stored) {
      core::log_warn(TARGET, "Cannot store the unsaved copy {}: {}", *tab->unsaved_key, stored.error().message);
      tab->last_write_error = core::describe_store_error(stored.error());
    } else {
      tab->last_write_error.reset();
    }
  } else if (tab->unsaved_key) {
    // The id is moved out before the reset, because the delete still needs it. If the delete fails
    // the tab has let go of the key anyway, and a later text gets a new one.
    const std::string key = std::move(*tab->unsaved_key);
    tab->unsaved_key.reset();
    if (auto removed = core::remove_unsaved_doc(shell.config.unsaved_folder, key); !removed) {
      core::log_warn(TARGET, "Cannot delete the unsaved copy {}: {}", key, removed.error().message);
    }
    wake = true;
  }
  if (wake) wake_settings_writer(shell);
}

// Picks the text the file is last known to hold. With "A" in disk_text and "B" in written_text,
// the answer is "A" if the newest flag is set and "B" if not. With no written text, disk_text is
// the answer even without the flag, and it may be empty when the file was never read.
std::optional<core::SharedText> known_file_text(const core::ShellTab& tab) {
  if (tab.disk_text && tab.disk_text_is_newest) return tab.disk_text;
  if (tab.written_text) return tab.written_text;
  return tab.disk_text;
}

// Does nothing to the store when the tab has no key, so it can be called freely after each write
// or check.
void forget_held_copy(Shell& shell, core::ShellTab& tab) {
  tab.held_copy.reset();
  if (!tab.held_key) return;
  const std::string key = std::move(*tab.held_key);
  tab.held_key.reset();
  if (auto removed = core::remove_unsaved_doc(shell.config.unsaved_folder, key); !removed) {
    core::log_warn(TARGET, "Cannot delete the kept copy {}: {}", key, removed.error().message);
  }
}

// Brings the recovery copy in line with the tab; call it with the state lock held after a change
// to the unwritten text or the deleted mark. Text that could not be written comes first; for a
// deleted file without such text, the last known file text is kept. When neither applies, or the
// text is empty, an existing copy is removed.
void keep_held_text(Shell& shell, core::ShellTab& tab) {
  std::optional<core::SharedText> held = tab.unwritten_text;
  if (!held && tab.deleted_on_disk) held = known_file_text(tab);
  if (!tab.path || !held || held->empty()) {
    forget_held_copy(shell, tab);
    return;
  }
  // Calls come often with the same text, and this spares a store write for each. held_copy is set
  // only after a successful store, so a failed one is tried again on the next call, under the same
  // held_key.
  if (tab.held_copy && *tab.held_copy == *held) return;
  if (!tab.held_key) tab.held_key = core::new_unsaved_id();
  const std::string name(core::file_name_of(*tab.path));
  // The copy also records what the file was last known to hold, so the held text can later be
  // compared with it.
  const auto base = known_file_text(tab);
  const core::UnsavedDoc copy{
      name.empty() ? *tab.path : name,
      tab.view_mode,
      core::normalize_newlines(held->str()),
      *tab.path,
      base ? std::optional<std::string>(base->str()) : std::nullopt,
      tab.deleted_on_disk ? core::RecoveryCause::FileDeleted : core::RecoveryCause::WriteFailed};
  if (auto stored = core::store_unsaved_doc(shell.config.unsaved_folder, *tab.held_key, copy); !stored) {
    core::log_warn(TARGET, "Cannot keep the text of {} as a recovery copy: {}", *tab.path, stored.error().message);
    return;
  }
  tab.held_copy = held;
}

// Stores the outside text of a conflict, so that it survives when the page's text replaces it in
// the file. It takes the state lock itself, so the caller must not hold it.
void keep_disk_version(Shell& shell, std::string_view doc_id, std::uint64_t version) {
  auto state = core::lock(shell.state);  // rank 2
  core::ShellTab* tab = core::find_tab(state->tabs, doc_id);
  // The disk text of that version: a later outside change has raised the version and is its own case.
  if (!tab || !tab->path || tab->disk_version != version || !tab->disk_text || tab->disk_text->empty()) return;
  // Already kept, or already back in the file ("Use the disk version" may come first).
  if (tab->conflict_copy == tab->disk_text || (!tab->disk_text_is_newest && tab->written_text == tab->disk_text))
    return;
  // An older kept version stays in the store as it is: it is another text the file no longer holds.
  const std::string key = core::new_unsaved_id();
  const std::string name(core::file_name_of(*tab->path));
  const core::UnsavedDoc copy{name.empty() ? *tab->path : name,
                              tab->view_mode,
                              core::normalize_newlines(tab->disk_text->str()),
                              *tab->path,
                              std::nullopt,
                              core::RecoveryCause::Conflict};
  if (auto stored = core::store_unsaved_doc(shell.config.unsaved_folder, key, copy); !stored) {
    core::log_warn(TARGET, "Cannot keep the other version of {}: {}", *tab->path, stored.error().message);
    return;
  }
  // Set only after the store succeeded, and both together: settle_disk_version compares the text
  // and then deletes the record by its key.
  tab->conflict_key = key;
  tab->conflict_copy = tab->disk_text;
}

// Once the text written to the file equals the kept outside version, the file holds it again and
// the copy is not needed. Any other written text leaves the copy in place.
void settle_disk_version(Shell& shell, core::ShellTab& tab) {
  if (!tab.conflict_key || tab.written_text != tab.conflict_copy) return;
  const std::string key = std::move(*tab.conflict_key);
  tab.conflict_key.reset();
  tab.conflict_copy.reset();
  if (auto removed = core::remove_unsaved_doc(shell.config.unsaved_folder, key); !removed) {
    core::log_warn(TARGET, "Cannot delete the kept copy {}: {}", key, removed.error().message);
  }
}

// Reports what the last keep_untitled_text left on the tab. A failure is reported even without a
// seq, a success only with one. The store has no file path to show, so a fixed name takes its
// place.
std::optional<WriteEvent> untitled_text_event(const ShellState& state, std::string_view doc_id,
                                              std::optional<std::uint64_t> seq) {
  const core::ShellTab* tab = core::find_tab(state.tabs, doc_id);
  if (!tab) return std::nullopt;
  if (tab->last_write_error) {
    return write_event::WriteFailed{std::string(doc_id), "the unsaved store", tab->last_write_error->message,
                                    std::nullopt, seq};
  }
  if (seq) return write_event::Written{std::string(doc_id), *seq};
  return std::nullopt;
}

// The caller holds the state lock, because the list of closing tabs is read here. Events of
// another kind are ignored.
void send_external(Shell& shell, const ShellState& state, const WriteEvent& event) {
  const auto* external = std::get_if<write_event::External>(&event);
  if (!external) return;
  shell.send(external_message(external->doc_id, external->text, external->version, external->ack_seq,
                              closing_by_user(state, external->doc_id)));
}

namespace {

// Writes the text that waited on the tab to a file that is there again. Time has passed since the
// event was made, so the tab, its path and the waiting text are all checked again under the lock.
void write_held_text(const ShellRef& shell, const write_event::WriteHeld& held) {
  std::optional<WriteEvent> result;
  {
    auto write_lock = core::lock(shell->document_write);
    core::WriteRequest request;
    {
      auto state = core::lock(shell->state);
      core::ShellTab* tab = core::find_tab(state->tabs, held.doc_id);
      if (!tab || !tab->path || !tab->unwritten_text) return;
      // The seq moves from the tab into the request, so the page gets its answer for the edit that
      // was held back.
      const std::optional<std::uint64_t> seq = tab->failed_seq;
      tab->failed_seq.reset();
      // Uses the form just read from the returned file, not the one the tab remembers as
      // handle_changed does.
      request =
          core::fill_write_request(*tab, *tab->path, *tab->unwritten_text, held.form, core::WriteMode::Queued, seq);
    }
    result = write_and_record(*shell, held.doc_id, request);
  }
  {
    auto state = core::lock(shell->state);
    send_tab_state(*shell, *state);
  }
  // Both locks are released by now, as handle_write_event may take the state lock. The call does
  // not recurse further: record_write returns only Written or WriteFailed events, never another
  // held write.
  if (result) handle_write_event(shell, std::move(*result));
}

}  // namespace

// Call it without the state lock or the document write lock, since some branches take them.
void handle_write_event(const ShellRef& shell, WriteEvent event) {
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, write_event::External>) {
          auto state = core::lock(shell->state);
          send_external(*shell, *state, e);
        } else if constexpr (std::is_same_v<E, write_event::WriteFailed>) {
          if (e.os_code) {
            core::log_warn(TARGET, "Write failed for {}: {} (os error {})", e.path, e.error, *e.os_code);
          } else {
            core::log_warn(TARGET, "Write failed for {}: {}", e.path, e.error);
          }
          shell->send(write_failed_message(e.doc_id, e.seq, e.error));
        } else if constexpr (std::is_same_v<E, write_event::Written>) {
          shell->send(written_message(e.doc_id, e.seq));
        } else if constexpr (std::is_same_v<E, write_event::TabNotice>) {
          core::log_warn(TARGET, "Tab {}: {}", e.doc_id, e.error.message);
          // The dialog gets its own thread so the caller, which may be the watch thread, need not
          // wait for it. The captured shell reference keeps the shell alive until the dialog is
          // done.
          core::spawn_named_thread("mirelpad-message", [shell, error = e.error] {
            message_dialog(*shell, core::translate_with("native.dialogs.cannot_open", {}), core::render_message(error));
          });
        } else {
          // What remains is a held write; a new kind of event needs its own branch above this one.
          write_held_text(shell, e);
        }
      },
      event);
}

// Lets the page answer with a key in place of a long text the shell may already hold. If that text
// is found, the reply is rebuilt with "text" instead of "textKey" and its other members unchanged,
// so callers see one shape. An error or a reply with text is passed on as it is.
core::ApiResult<Json> read_from_page(Shell& shell, std::string_view tab_id, std::chrono::milliseconds timeout) {
  auto read = shell.page_link->request_page("read", tab_id, Json{{"textKey", true}}, timeout);
  if (!read || !read->is_object() || read->contains("text")) return read;
  if (auto key = text_member(*read, "textKey")) {
    if (auto held = held_page_text(shell, tab_id, *key, timeout)) {
      Json whole{{"text", held->str()}};
      for (auto& [name, value] : read->items()) {
        if (name != "textKey") whole[name] = std::move(value);
      }
      return whole;
    }
  }
  // The held text moved on in between: the page sends its own.
  return shell.page_link->request_page("read", tab_id, std::nullopt, timeout);
}

// Gets the tab's current text: wait for the page, flush, then use the held text or read it. Each
// step is given the full timeout, so the whole call can take several times as long.
core::ApiResult<core::SharedText> page_text(Shell& shell, std::string_view tab_id, std::chrono::milliseconds timeout) {
  if (!shell.page_link->wait_for_page_connect(timeout)) {
    return std::unexpected(
        core::ApiError::of_kind(core::ApiErrorKind::EditorTimeout,
                                core::translate(core::Language::English, "native.shell.the_editor_did_not_load")));
  }
  // The flush also hands over a view state the page has not reported yet: its reports wait for a pause in
  // the typing, and the exit path keeps the session it is given.
  auto flushed = shell.page_link->request_page("flush", tab_id, Json{{"viewState", true}}, timeout);
  if (!flushed) return std::unexpected(flushed.error());
  if (const Json* view_state = flushed->is_object() ? object_member(*flushed, "viewState") : nullptr) {
    record_view_state(shell, tab_id, *view_state);
  }
  // The page names the text the flush left the shell with when that is the text it shows.
  if (auto key = flushed->is_object() ? text_member(*flushed, "textKey") : std::nullopt) {
    if (auto held = held_page_text(shell, tab_id, *key, timeout)) return core::normalized_text(std::move(*held));
  }
  auto read = read_from_page(shell, tab_id, timeout);
  if (!read) return std::unexpected(read.error());
  // A reply without its text is an error: taking it as the empty text would let a save wipe the file.
  auto text = read->is_object() ? read->find("text") : read->end();
  // An empty string passes this check and counts as a real, empty text; only a missing or wrongly
  // typed member is refused.
  if (!read->is_object() || text == read->end() || !text->is_string()) {
    return std::unexpected(core::ApiError::plain(fmt::format("The editor's answer for {} holds no text.", tab_id)));
  }
  return core::normalize_newlines(text->get<std::string>());
}

// For callers that can go on without the text. An empty result means the text is unknown, not that
// the tab is empty.
std::optional<core::SharedText> flush_tab_text(Shell& shell, std::string_view tab_id,
                                               std::chrono::milliseconds timeout) {
  auto text = page_text(shell, tab_id, timeout);
  if (!text) {
    core::log_info(TARGET, "Flush and read failed for {}: {}", tab_id, text.error().message);
    return std::nullopt;
  }
  return std::move(*text);
}

// A snapshot: the version can rise as soon as the lock is released, which is why keep_disk_version
// compares it again.
std::optional<std::uint64_t> tab_version(Shell& shell, std::string_view tab_id) {
  auto state = core::lock(shell.state);
  const core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
  return tab ? std::optional<std::uint64_t>(tab->disk_version) : std::nullopt;
}

}  // namespace mirelpad::app
