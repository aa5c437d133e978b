#pragma once
// Line breaks of a table file (CSV, TSV) as the file holds them. A line break inside a quoted field is part
// of the value, so it keeps the ending it was read with even where that differs from the file's own; new
// breaks inside a quoted field take the ending such breaks had in the file, new row breaks the file's.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shared_text.hpp"

namespace mirelpad::core {

struct TableLineBreaks {
  SharedText text;          // the LF text the endings belong to
  std::vector<bool> crlf;   // the ending of each of its LFs, in order: CR LF or LF alone
  bool field_crlf = false;  // the ending new breaks inside a quoted field get
  bool operator==(const TableLineBreaks&) const = default;
};

// Shared between the copies of a form; compared by content.
class KeptLineBreaks {
 public:
  KeptLineBreaks() = default;
  explicit KeptLineBreaks(TableLineBreaks breaks)
      : breaks_(std::make_shared<const TableLineBreaks>(std::move(breaks))) {}
  const TableLineBreaks* get() const { return breaks_.get(); }
  explicit operator bool() const { return breaks_ != nullptr; }
  bool operator==(const KeptLineBreaks& other) const {
    if (breaks_ == other.breaks_) return true;
    return breaks_ && other.breaks_ && *breaks_ == *other.breaks_;
  }

 private:
  std::shared_ptr<const TableLineBreaks> breaks_;
};

// What reading a table file's text (its line breaks not yet made LF) finds: whether its rows end in CR LF
// (the row breaks alone decide) and, when any break's ending differs from that, the endings to keep.
struct TableBreaksRead {
  bool crlf = false;
  std::optional<TableLineBreaks> kept;  // text left empty: the caller fills in the LF text
};
TableBreaksRead read_table_line_breaks(std::string_view raw);

// The bytes for an LF text of a table file: each break that lies where the kept text had the same text
// around it (before the first change or after the last one) gets its kept ending, the others get the
// ending of their kind. `next` receives the endings of the result, for the following write.
std::string table_text_with_endings(const SharedText& text, bool crlf, const TableLineBreaks& kept,
                                    TableLineBreaks& next);

}  // namespace mirelpad::core
