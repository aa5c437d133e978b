#pragma once
// The file types the editor knows: 18 extensions, each with a kind and the view mode a file of that type
// opens in, and the rule that says which view modes a document may show.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirelpad::core {

// How the page shows a document: "markdown", "plain" or "table" (exact, lower case).
using ViewMode = std::string_view;
inline constexpr std::string_view VIEW_MODE_MARKDOWN = "markdown";
inline constexpr std::string_view VIEW_MODE_PLAIN = "plain";
inline constexpr std::string_view VIEW_MODE_TABLE = "table";
inline constexpr std::string_view VIEW_MODES[] = {VIEW_MODE_MARKDOWN, VIEW_MODE_PLAIN, VIEW_MODE_TABLE};

enum class FileKind : std::uint8_t { Markdown = 0, Text = 1, Data = 2, Table = 3 };

struct FileTypeEntry {
  std::string_view extension;  // with its dot
  std::string_view default_view_mode;
  FileKind kind;
};

// The table in its fixed order; wherever extensions are listed they keep this order.
std::span<const FileTypeEntry> file_type_table();

// The row whose extension equals the path's, ignoring ASCII case; none without a path, without an
// extension, or for an extension not in the table.
std::optional<FileTypeEntry> file_type_of(std::optional<std::string_view> path);

// The row's view mode, "plain" for a path of no known type.
std::string_view default_view_mode(std::string_view path);

// The extensions without dot of all rows of that kind, in table order.
std::vector<std::string> extensions_of_kind(FileKind kind);

bool is_view_mode(std::string_view mode);

// Nothing when the document may show in that mode, else the plain English refusal.
std::optional<std::string> check_view_mode(std::optional<std::string_view> path, std::string_view mode);

}  // namespace mirelpad::core
