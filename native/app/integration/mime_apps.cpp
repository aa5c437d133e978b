#include "app/integration/mime_apps.hpp"

#include <algorithm>

#include "core/unicode_text.hpp"

namespace mirelpad::app {
namespace {

using Json = nlohmann::ordered_json;

// One line of the text: where it starts, where its text ends (before its CR LF or LF) and where the next
// line starts (the end of the text for a last line without a line feed).
struct Line {
  std::size_t begin = 0, end = 0, next = 0;
};

std::vector<Line> lines_of(std::string_view text) {
  std::vector<Line> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t feed = std::min(text.find('\n', begin), text.size());
    const std::size_t end = feed > begin && feed < text.size() && text[feed - 1] == '\r' ? feed - 1 : feed;
    lines.push_back({begin, end, std::min(feed + 1, text.size())});
    begin = feed + 1;
  }
  return lines;
}

// The file's own line break: a file written with CR LF gets its new lines with CR LF too.
std::string_view line_break_of(std::string_view text) {
  const std::size_t feed = text.find('\n');
  return feed != std::string_view::npos && feed > 0 && text[feed - 1] == '\r' ? "\r\n" : "\n";
}

std::string_view trimmed(std::string_view text) { return core::trim_white_space(text); }

constexpr std::string_view DEFAULT_APPLICATIONS = "[Default Applications]";

// The lines of a section ("Added Associations" unless named): [first, last) indexes, or none without it.
std::optional<std::pair<std::size_t, std::size_t>> section_lines(std::string_view text, const std::vector<Line>& lines,
                                                                 std::string_view header = ADDED_ASSOCIATIONS) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (trimmed(text.substr(lines[i].begin, lines[i].end - lines[i].begin)) != header) continue;
    std::size_t last = i + 1;
    while (last < lines.size() &&
           !trimmed(text.substr(lines[last].begin, lines[last].end - lines[last].begin)).starts_with('['))
      ++last;
    return std::pair{i + 1, last};
  }
  return std::nullopt;
}

struct TypeLine {
  Line line;
  std::size_t value_begin = 0;  // just after the "="
};

std::optional<TypeLine> type_line(std::string_view text, std::string_view type,
                                  std::string_view header = ADDED_ASSOCIATIONS) {
  const auto lines = lines_of(text);
  const auto section = section_lines(text, lines, header);
  if (!section) return std::nullopt;
  for (std::size_t i = section->first; i < section->second; ++i) {
    const std::string_view line = text.substr(lines[i].begin, lines[i].end - lines[i].begin);
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos && trimmed(line.substr(0, equals)) == type) {
      return TypeLine{lines[i], lines[i].begin + equals + 1};
    }
  }
  return std::nullopt;
}

std::vector<std::string> ids_of(std::string_view value) {
  std::vector<std::string> ids;
  std::size_t begin = 0;
  while (begin <= value.size()) {
    const std::size_t end = std::min(value.find(';', begin), value.size());
    if (auto id = trimmed(value.substr(begin, end - begin)); !id.empty()) ids.emplace_back(id);
    begin = end + 1;
  }
  return ids;
}

// The line after which a new line of the section goes: its last line that is not blank.
Line section_end(std::string_view text) {
  const auto lines = lines_of(text);
  const auto section = section_lines(text, lines);
  std::size_t after = section->first - 1;  // the header
  for (std::size_t i = section->first; i < section->second; ++i) {
    if (!trimmed(text.substr(lines[i].begin, lines[i].end - lines[i].begin)).empty()) after = i;
  }
  return lines[after];
}

// The programs a line of the section names for the type, in order; none without such a line.
std::vector<std::string> listed_for(std::string_view text, std::string_view type,
                                    std::string_view header = ADDED_ASSOCIATIONS) {
  auto found = type_line(text, type, header);
  if (!found) return {};
  return ids_of(text.substr(found->value_begin, found->line.end - found->value_begin));
}

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// What goes before our id: the program that opens the type now, unless the user chose it as the type's
// default (it stays that whatever the associations say) or the line names it already.
std::string kept_first(std::string_view text, const MimeAssociation& association, std::string_view desktop_id) {
  const auto& keep = association.keep_default;
  if (!keep || *keep == desktop_id) return {};
  if (contains(listed_for(text, association.type, DEFAULT_APPLICATIONS), *keep)) return {};
  if (contains(listed_for(text, association.type), *keep)) return {};
  return *keep + ";";
}

std::string section_header_for(std::string_view text) {
  const std::string line_break(line_break_of(text));
  const std::string header = std::string(ADDED_ASSOCIATIONS) + line_break;
  if (text.empty()) return header;
  return text.ends_with('\n') ? line_break + header : line_break + line_break + header;
}

// The id leaves the type's line; a line left without ids goes as a whole.
void drop_id_from_line(std::string& text, std::string_view type, std::string_view desktop_id) {
  auto found = type_line(text, type);
  if (!found) return;
  const std::string_view value =
      std::string_view(text).substr(found->value_begin, found->line.end - found->value_begin);
  std::vector<std::string> ids = ids_of(value);
  if (std::find(ids.begin(), ids.end(), desktop_id) == ids.end()) return;
  std::erase(ids, std::string(desktop_id));
  if (ids.empty()) {
    text.erase(found->line.begin, found->line.next - found->line.begin);
    return;
  }
  std::string rest;
  for (const auto& id : ids) rest += id + ";";
  text.replace(found->value_begin, found->line.end - found->value_begin, rest);
}

}  // namespace

MimeAppsChange add_associations(const std::optional<std::string>& original, std::string_view desktop_id,
                                const std::vector<MimeAssociation>& types) {
  MimeAppsChange change{original.value_or(""), {}};
  std::string& text = change.text;
  change.edit.created_file = !original.has_value();
  for (const auto& association : types) {
    const std::string ours = kept_first(text, association, desktop_id) + std::string(desktop_id) + ";";
    if (auto found = type_line(text, association.type)) {
      const std::string_view value =
          std::string_view(text).substr(found->value_begin, found->line.end - found->value_begin);
      if (contains(ids_of(value), desktop_id)) continue;
      const std::string_view last = trimmed(value);
      std::string inserted = (last.empty() || last.ends_with(';')) ? ours : ";" + ours;
      text.insert(found->line.end, inserted);
      change.edit.insertions.push_back({association.type, std::move(inserted), false});
      continue;
    }
    if (!section_lines(text, lines_of(text))) {
      change.edit.section = section_header_for(text);
      text += change.edit.section;
    }
    const std::string line = association.type + "=" + ours;
    const std::string line_break(line_break_of(text));
    const Line after = section_end(text);
    // A section that ends the file without a line feed gets the line after one of its own.
    const bool at_end = after.next == after.end;
    std::string inserted = at_end ? line_break + line : line + line_break;
    text.insert(after.next, inserted);
    change.edit.insertions.push_back({association.type, std::move(inserted), true});
  }
  return change;
}

std::optional<std::string> remove_associations(std::string_view original, std::string_view desktop_id,
                                               const MimeAppsEdit& edit) {
  std::string text(original);
  for (auto it = edit.insertions.rbegin(); it != edit.insertions.rend(); ++it) {
    if (it->whole_line) {
      // The line as it was written, at the start of a line (or after the line feed it brought).
      std::size_t at = text.find(it->text);
      const bool own_break = it->text.starts_with('\n') || it->text.starts_with("\r\n");
      while (at != std::string::npos && !(own_break || at == 0 || text[at - 1] == '\n'))
        at = text.find(it->text, at + 1);
      if (at != std::string::npos) {
        text.erase(at, it->text.size());
        continue;
      }
    } else if (auto found = type_line(text, it->type)) {
      const std::string_view line =
          std::string_view(text).substr(found->line.begin, found->line.end - found->line.begin);
      if (line.ends_with(it->text)) {
        text.erase(found->line.end - it->text.size(), it->text.size());
        continue;
      }
    }
    drop_id_from_line(text, it->type, desktop_id);
  }
  if (!edit.section.empty() && text.ends_with(edit.section)) text.erase(text.size() - edit.section.size());
  if (edit.created_file && text.empty()) return std::nullopt;
  return text;
}

std::string remove_desktop_id(std::string_view original, std::string_view desktop_id) {
  std::string text(original);
  const auto lines = lines_of(text);
  const auto section = section_lines(text, lines);
  if (!section) return text;
  std::vector<std::string> types;
  for (std::size_t i = section->first; i < section->second; ++i) {
    const std::string_view line = std::string_view(text).substr(lines[i].begin, lines[i].end - lines[i].begin);
    if (const std::size_t equals = line.find('='); equals != std::string_view::npos)
      types.emplace_back(trimmed(line.substr(0, equals)));
  }
  for (const auto& type : types) drop_id_from_line(text, type, desktop_id);
  return text;
}

Json mime_apps_edit_json(const MimeAppsEdit& edit) {
  Json insertions = Json::array();
  for (const auto& i : edit.insertions)
    insertions.push_back(Json{{"type", i.type}, {"text", i.text}, {"wholeLine", i.whole_line}});
  return Json{{"createdFile", edit.created_file}, {"section", edit.section}, {"insertions", insertions}};
}

MimeAppsEdit mime_apps_edit_from_json(const Json& json) {
  MimeAppsEdit edit;
  if (!json.is_object()) return edit;
  if (auto v = json.find("createdFile"); v != json.end() && v->is_boolean()) edit.created_file = v->get<bool>();
  if (auto v = json.find("section"); v != json.end() && v->is_string()) edit.section = v->get<std::string>();
  if (auto list = json.find("insertions"); list != json.end() && list->is_array()) {
    for (const auto& i : *list) {
      if (!i.is_object() || !i.contains("type") || !i["type"].is_string() || !i.contains("text") ||
          !i["text"].is_string())
        continue;
      edit.insertions.push_back({i["type"].get<std::string>(), i["text"].get<std::string>(),
                                 i.contains("wholeLine") && i["wholeLine"].is_boolean() && i["wholeLine"].get<bool>()});
    }
  }
  return edit;
}

}  // namespace mirelpad::app
