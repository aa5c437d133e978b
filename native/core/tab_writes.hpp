#pragma once
// What a tab records of its file: the write requests built from it, the outcome of each write recorded on
// it (and what to tell the page), and the texts read from disk that it takes over. Under the shell's state
// lock; the writes themselves run without it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "core/document_file.hpp"
#include "core/shared_text.hpp"
#include "core/tabs.hpp"

namespace mirelpad::core {

enum class WriteRequestRefusal : std::uint8_t { NoPath, Stale };

// The newest text the tab knows its file to hold: the text of its last write, unless a read since then is
// newer. A text the file held before the editor's last write is not what the file holds any more: a file
// that holds it again was put back by someone else, which is an outside change like any other.
const std::optional<SharedText>& newest_disk_text(const ShellTab& tab);

// A request for the tab's own file: RecreateOnly when the file is not marked deleted and the tab's written
// text equals the text, else CheckDisk. Stale when asked to check and the page edited an older disk text.
std::expected<WriteRequest, WriteRequestRefusal> make_write_request(ShellTab& tab, SharedText text, bool stale_check,
                                                                    std::uint64_t version);
WriteRequest make_write_request_for_text(ShellTab& tab, std::string path, SharedText text, TextForm form);
// Also keeps the text as the tab's pending text; the request's text gets LF line breaks.
WriteRequest fill_write_request(ShellTab& tab, std::string path, SharedText text, TextForm form, WriteMode mode,
                                std::optional<std::uint64_t> seq);

namespace write_report {
struct Dropped {};  // the tab was closed or moved meanwhile
struct Written {
  std::optional<std::uint64_t> seq;  // none: a plain success
};
struct Failed {
  std::string path;
  std::string message;         // the error's system text
  std::optional<int> os_code;  // for a system error
  std::optional<std::uint64_t> seq;
};
struct NothingNeeded {};
struct OutsideChange {
  std::string id;
  std::uint64_t version;
  std::string text;
};
}  // namespace write_report
using WriteReport = std::variant<write_report::Dropped, write_report::Written, write_report::Failed,
                                 write_report::NothingNeeded, write_report::OutsideChange>;

// Records the outcome on the tab (under the shell's state lock) and says what to tell the page.
WriteReport apply_write_result(ShellTab& tab, const WriteRequest& request, const WriteOutcome& outcome);

// A text read from disk for the tab, which takes it over.
void set_disk_text(ShellTab& tab, DocumentText disk);
struct DiskChange {
  std::string id;
  std::uint64_t version;
  std::string text;
};
// An outside change: also raises the tab's disk version.
DiskChange record_disk_change(ShellTab& tab, const DocumentText& disk);

}  // namespace mirelpad::core
