#pragma once
// The native record of one open document, and the ordered list of open tabs with the active tab and the
// counter that numbers tab ids. The shell owns the list inside its state and is its only writer; every
// read and change happens under the shell's state lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_error.hpp"
#include "core/document_file.hpp"
#include "core/i18n.hpp"
#include "core/shared_text.hpp"

namespace mirelpad::core {

struct ShellTab {
  std::optional<std::uint64_t> written_seq;  // the page's seq of the last successful write
  std::optional<std::uint64_t> failed_seq;   // the page's seq of the last failed write
  std::optional<std::uint64_t> known_size;   // the file's length after the editor's last write
  TextForm form;                             // how the file is encoded on disk
  std::string id;                            // "t" and the counter: the page's docId, the agents' tabId
  std::string untitled_title;                // empty for a tab with a path
  std::string view_mode;
  std::optional<std::string> path;  // none for an untitled tab
  std::optional<std::string> unsaved_key;
  std::optional<std::string> shell_text;  // kept by the document shell
  std::optional<ApiError> last_write_error;
  std::optional<nlohmann::ordered_json> view_state;
  // The texts below are mostly one and the same string (the page's latest text is what is being written,
  // and then what the file holds), so they share it.
  std::optional<SharedText> written_text;    // the text of the last successful write
  std::optional<SharedText> disk_text;       // the text last read from disk
  std::optional<SharedText> unwritten_text;  // a text that could not be written
  std::optional<SharedText> pending_text;    // the text of the write in progress
  std::optional<SharedText> page_text;       // the page's text as it last gave it, under page_text_key
  // A text held for its file (unwritten, or the file was deleted) is kept in the unsaved store at once,
  // under this key; the text that copy holds.
  std::optional<std::string> held_key;
  std::optional<SharedText> held_copy;
  // Another program's version that the user's text replaced over a conflict, kept in the unsaved store under
  // this key until the file holds it again.
  std::optional<std::string> conflict_key;
  std::optional<SharedText> conflict_copy;
  std::string page_text_key;
  std::uint64_t disk_version = 0;   // raised by one for every outside change recorded
  std::uint64_t length = 0;         // of the current text, in UTF-16 code units
  std::uint64_t write_counter = 0;  // raised by one for every finished write
  bool kept = false;
  bool too_large = false;
  bool dirty = false;
  bool deleted_on_disk = false;
  bool disk_text_is_newest = true;  // the disk text, not the written text, is the newest disk content
  // The path was a symbolic link when the tab read its file (or saved to a path the user chose): only then
  // is a link at the path followed. A link put in place of the file later is no way to the tab's file.
  bool through_link = false;
  // The folder that held the file when the tab last read or wrote it: a path that now leads through another
  // folder (one put in its place, or in the place of a folder above it) no longer names the tab's file.
  std::optional<FolderId> folder;

  bool operator==(const ShellTab&) const = default;
};

struct TabList {
  std::vector<ShellTab> tabs;
  std::optional<std::string> active;
  std::uint64_t last_id = 0;  // raised before each new tab, never lowered
};

// A new tab (not added to the list): the next id; untitled tabs get the first free untitled title in the
// current interface language and open as "markdown", file tabs open in their file type's default mode and
// note whether their path is a symbolic link.
ShellTab make_tab(TabList& list, std::optional<std::string_view> path);

// "Untitled" for n below 2, else "Untitled {n}" (in German "Unbenannt").
std::string untitled_title(Language language, std::uint64_t n);

// The path; "unsaved:" and the unsaved key for an untitled tab that has one; none otherwise.
std::optional<std::string> tab_session_key(const ShellTab& tab);
std::string tab_title(const ShellTab& tab);
// The folder of the tab's file: the path up to its last "/" (the root "/" kept); none without a path or
// without a "/".
std::optional<std::string> tab_folder(const ShellTab& tab);
// The page's dirty flag, or a failed last write, or an untitled tab that holds text.
bool tab_is_dirty(const ShellTab& tab);

ShellTab* find_tab(TabList& list, std::string_view id);
const ShellTab* find_tab(const TabList& list, std::string_view id);
struct TabWriteCount {
  std::string id;
  std::uint64_t write_counter;
};
std::optional<TabWriteCount> tab_write_count(const TabList& list, std::string_view id);
// The first tab whose path equals the given one after NFC of both.
ShellTab* tab_by_path(TabList& list, std::string_view path);
const ShellTab* tab_by_path(const TabList& list, std::string_view path);
// A key "unsaved:..." (8 characters or more) finds the tab with that unsaved key; any other key is a path.
ShellTab* find_tab_by_key(TabList& list, std::string_view key);
const ShellTab* find_tab_by_key(const TabList& list, std::string_view key);
ShellTab* active_tab(TabList& list);
const ShellTab* active_tab(const TabList& list);
// The active id becomes the given one when such a tab exists, else none.
void set_active_tab(TabList& list, std::optional<std::string_view> id);
std::optional<std::size_t> tab_position(const TabList& list, std::string_view id);
void mark_deleted_on_disk(TabList& list, const std::vector<std::string>& ids);

// 32 hexadecimal digits of nanoseconds since 1970 and 4 of a process-wide counter: 36 characters of 0-9
// and a-f, unique within the process even for calls in the same clock tick.
std::string new_unsaved_id();

std::string title_or_product_name(std::optional<std::string_view> title);

// Whether the text is an absolute path: it begins with "/" and holds no NUL byte.
bool is_absolute_path(std::string_view text);

}  // namespace mirelpad::core
