/*
 * Answers from one constant table what kind of file a path is and how it may be shown. Lookups by
 * path go through file_type_of, and both the default view and the check of a requested view build
 * on its answer, so a changed row takes effect in them together.
 */
#include "core/file_types.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/paths.hpp"

namespace mirelpad::core {
namespace {

// Each extension starts with its dot: file_type_of compares it whole and extensions_of_kind cuts
// off the first character. The texts are literals, so copies of a row stay valid for the whole
// run.
constexpr FileTypeEntry FILE_TYPES[] = {
    {".md", VIEW_MODE_MARKDOWN, FileKind::Markdown},    {".markdown", VIEW_MODE_MARKDOWN, FileKind::Markdown},
    {".mdown", VIEW_MODE_MARKDOWN, FileKind::Markdown}, {".mkd", VIEW_MODE_MARKDOWN, FileKind::Markdown},
    {".mkdn", VIEW_MODE_MARKDOWN, FileKind::Markdown},  {".mdx", VIEW_MODE_MARKDOWN, FileKind::Markdown},
    {".txt", VIEW_MODE_PLAIN, FileKind::Text},          {".text", VIEW_MODE_PLAIN, FileKind::Text},
    {".log", VIEW_MODE_PLAIN, FileKind::Text},          {".json", VIEW_MODE_PLAIN, FileKind::Data},
    {".jsonc", VIEW_MODE_PLAIN, FileKind::Data},        {".yaml", VIEW_MODE_PLAIN, FileKind::Data},
    {".yml", VIEW_MODE_PLAIN, FileKind::Data},          {".toml", VIEW_MODE_PLAIN, FileKind::Data},
    {".ini", VIEW_MODE_PLAIN, FileKind::Data},          {".xml", VIEW_MODE_PLAIN, FileKind::Data},
    {".csv", VIEW_MODE_TABLE, FileKind::Table},         {".tsv", VIEW_MODE_TABLE, FileKind::Table},
};

}  // namespace

std::span<const FileTypeEntry> file_type_table() { return FILE_TYPES; }

std::optional<FileTypeEntry> file_type_of(std::optional<std::string_view> path) {
  if (!path) return std::nullopt;
  const std::string_view extension = extension_of(*path);
  if (extension.empty()) return std::nullopt;
  for (const FileTypeEntry& entry : FILE_TYPES) {
    if (equals_ignore_ascii_case(entry.extension, extension)) return entry;
  }
  return std::nullopt;
}

std::string_view default_view_mode(std::string_view path) {
  const auto entry = file_type_of(path);
  // The view returned points at a constant, not into the path, so it may outlive the path.
  return entry ? entry->default_view_mode : VIEW_MODE_PLAIN;
}

std::vector<std::string> extensions_of_kind(FileKind kind) {
  std::vector<std::string> extensions;
  for (const FileTypeEntry& entry : FILE_TYPES) {
    // Drops the dot: the kind Table gives "csv", then "tsv".
    if (entry.kind == kind) extensions.emplace_back(entry.extension.substr(1));
  }
  return extensions;
}

// An exact comparison, so "Table" is no view mode.
bool is_view_mode(std::string_view mode) { return std::ranges::find(VIEW_MODES, mode) != std::end(VIEW_MODES); }

std::optional<std::string> check_view_mode(std::optional<std::string_view> path, std::string_view mode) {
  // Unknown modes are turned away first. Of the known ones only "table" depends on the path;
  // "markdown" and "plain" suit every document, also one without a path.
  if (!is_view_mode(mode)) return fmt::format("Unknown view mode \"{}\". Use markdown, plain, or table.", mode);
  if (mode != VIEW_MODE_TABLE) return std::nullopt;
  const auto entry = file_type_of(path);
  if (entry && entry->kind == FileKind::Table) return std::nullopt;
  const std::string name = path ? std::string(file_name_of(*path)) : std::string("An untitled tab");
  // The two extensions are written out here, so this text must change along with the Table rows.
  return fmt::format("{} cannot show as a table. The table view is only for .csv and .tsv files.", name);
}

}  // namespace mirelpad::core
