#pragma once
// Write sync, native side: the page's "changed" texts written to their files when the file still holds
// what the page based its edit on, answered "written", "writeFailed" or "external"; untitled texts kept
// in the unsaved-document store; held texts written when their file comes back; and the page's latest
// text for the explicit file operations.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/shell/shell.hpp"
#include "core/api_error.hpp"
#include "core/document_file.hpp"

namespace mirelpad::app {

namespace write_event {
struct External {
  std::string doc_id;
  std::string text;
  std::uint64_t version;
  std::optional<std::uint64_t> ack_seq;
};
struct WriteFailed {
  std::string doc_id;
  std::string path;
  std::string error;
  std::optional<int> os_code;
  std::optional<std::uint64_t> seq;
};
struct Written {
  std::string doc_id;
  std::uint64_t seq;
};
struct TabNotice {
  std::string doc_id;
  core::ApiError error;
};
struct WriteHeld {
  std::string doc_id;
  core::TextForm form;
};
}  // namespace write_event

using WriteEvent = std::variant<write_event::External, write_event::WriteFailed, write_event::Written,
                                write_event::TabNotice, write_event::WriteHeld>;

// The "changed" of a tab with a file. Takes the document write lock and the state lock itself; "external"
// goes out at once, the other outcomes come back for handle_write_event.
std::optional<WriteEvent> handle_changed(Shell& shell, std::string_view doc_id, core::SharedText text,
                                         std::optional<std::uint64_t> seq, std::optional<std::uint64_t> version);

// The "changed" of an untitled tab, with the state lock held.
void keep_untitled_text(Shell& shell, ShellState& state, std::string_view doc_id, std::string text);
// With the state lock held: the unsaved store follows the text the tab holds for its file. A text that
// could not be written, or the text of a file deleted under its tab, is kept as a copy of that file at once
// (a crash then loses none of it, and the next start offers it); once the text reached a file, or the tab
// holds none, the copy goes. Stores only when the held text changed.
void keep_held_text(Shell& shell, core::ShellTab& tab);
// Deletes the tab's held copy, if it has one (its text is not needed any more).
void forget_held_copy(Shell& shell, core::ShellTab& tab);
// The text the shell last knew the tab's file to hold: the last read when that is newer than the last write.
std::optional<core::SharedText> known_file_text(const core::ShellTab& tab);

// The page kept the user's text over the disk text of that version where both changed the same places: the
// other program's text goes into the unsaved store at once, offered again after a restart, until the file
// holds it again. Takes the state lock.
void keep_disk_version(Shell& shell, std::string_view doc_id, std::uint64_t version);
// With the state lock held: the kept version is dropped once the file holds it again.
void settle_disk_version(Shell& shell, core::ShellTab& tab);

// What the page is told after keep_untitled_text.
std::optional<WriteEvent> untitled_text_event(const ShellState& state, std::string_view doc_id,
                                              std::optional<std::uint64_t> seq);

// Without the state lock.
void handle_write_event(const ShellRef& shell, WriteEvent event);
// With the state lock held; only External is sent, other variants are dropped.
void send_external(Shell& shell, const ShellState& state, const WriteEvent& event);

// The page's "read" of the tab, its "text" taken from what the shell holds when the page names that.
core::ApiResult<nlohmann::ordered_json> read_from_page(Shell& shell, std::string_view tab_id,
                                                       std::chrono::milliseconds timeout);
// The tab's latest text from the page: wait for the page, then "flush" and "read".
core::ApiResult<core::SharedText> page_text(Shell& shell, std::string_view tab_id, std::chrono::milliseconds timeout);
std::optional<core::SharedText> flush_tab_text(Shell& shell, std::string_view tab_id,
                                               std::chrono::milliseconds timeout);
std::optional<std::uint64_t> tab_version(Shell& shell, std::string_view tab_id);

}  // namespace mirelpad::app
