#pragma once
// The first screen: the page sends a copy of what the window shows (its title bar, tab strip and the lines
// of the active document in view, as a tree of plain values) whenever that changes, and the shell keeps the
// last one in the data folder. At the next start the entry document carries it, so that the window shows
// the note before any of the page's modules has run, but only when it is sure to show what the page will
// show: the same file with the same text (its SHA-256), the same settings of the look, and the file is the
// one this start shows first. The shell writes it into the entry document as markup, with a rule of style
// that shows it only in a window of the size, pixel ratio and theme it was drawn for.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/first_screen_markup.hpp"
#include "core/settings.hpp"

namespace mirelpad::app {

struct Shell;

inline constexpr std::string_view FIRST_SCREEN_FILE = "first-screen.json";
// A copy larger than this is not kept: it would hold up the entry document that carries it.
inline constexpr std::size_t MAX_FIRST_SCREEN_BYTES = 4 * 1024 * 1024;
// Nor is one of a longer file: its hash would hold up the start that checks it.
inline constexpr std::uint64_t MAX_FIRST_SCREEN_FILE_BYTES = 16 * 1024 * 1024;
// The entry document waits for the check of the copy at most this long.
inline constexpr std::chrono::milliseconds FIRST_SCREEN_WAIT{150};

// The settings that change how the first screen looks, as one value to compare.
nlohmann::ordered_json first_screen_look(const core::AppSettings& settings);

// The stored record for the page's message {docId, hash, screen}: none when the message is malformed, the
// tab has no file, the copy names another file or it is too large.
std::optional<nlohmann::ordered_json> first_screen_record(const nlohmann::ordered_json& message,
                                                          std::string_view tab_path, const core::AppSettings& settings);

// Keeps the page's copy in the data folder beside the settings (on the calling thread: a work thread).
void keep_first_screen(Shell& shell, const nlohmann::ordered_json& message);

// The file this start shows first, when it can tell before the session is restored: the last file of the
// command line, else the session's active tab when that is a file.
std::optional<std::string> first_shown_file(const core::AppSettings& settings,
                                            const std::vector<std::string>& command_line_files);

// The copy's markup for this start's entry document, when the record in the data folder fits it: the file
// shown first is the record's, the look's settings are the same, the file's text has the record's hash and
// the copy writes out (app/shell/first_screen_markup.hpp).
std::optional<FirstScreenMarkup> first_screen_for_start(const std::string& data_folder,
                                                        const core::AppSettings& settings,
                                                        const std::vector<std::string>& command_line_files);

// The entry document with the copy in it: its style elements before the first screen's sheet, its layer
// after the page's root element, and the window it was drawn for in the empty data element, made safe to
// stand there (every "<", ">" and "&" and the two line separators written as JSON escapes, so no text can
// end the element). The document as it was when it lacks any of those places.
std::string with_first_screen(std::string document, const FirstScreenMarkup& markup);

// The copy for the start, checked on a thread of its own while the window and its web view are made, and
// handed to the first entry document only: a reload of the page gets none.
class FirstScreenSlot {
 public:
  void set(std::optional<FirstScreenMarkup> markup);
  // Waits for the check up to `limit`; none when there is no copy, it came too late, or it was taken.
  std::optional<FirstScreenMarkup> take(std::chrono::milliseconds limit);
  // Whether a take may still give a copy.
  bool open() const;

 private:
  mutable std::mutex mutex_;  // a leaf lock
  std::condition_variable changed_;
  bool checked_ = false;
  bool taken_ = false;
  std::optional<FirstScreenMarkup> markup_;
};

}  // namespace mirelpad::app
