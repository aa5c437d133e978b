#include "app/integration/mime_apps.hpp"

#include <algorithm>

#include "core/unicode_text.hpp"

namespace mirelpad::app {
namespace {

using Json = nlohmann::ordered_json;

// One line of the text: where it starts and ends (without its line feed).
struct Line {
  std::size_t begin = 0, end = 0;
};

std::vector<Line> lines_of(std::string_view text) {
  std::vector<Line> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    lines.push_back({begin, end});
    begin = end + 1;
  }
  return lines;
}

std::string_view trimmed(std::string_view text) { return core::trim_white_space(text); }

// The lines of the "Added Associations" section: [first, last) indexes, or none without the section.
std::optional<std::pair<std::size_t, std::size_t>> section_lines(std::string_view text,
                                                                 const std::vector<Line>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (trimmed(text.substr(lines[i].begin, lines[i].end - lines[i].begin)) != ADDED_ASSOCIATIONS) continue;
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

std::optional<TypeLine> type_line(std::string_view text, std::string_view type) {
  const auto lines = lines_of(text);
  const auto section = section_lines(text, lines);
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
    text.erase(found->line.begin, std::min(found->line.end + 1, text.size()) - found->line.begin);
    return;
  }
  std::string rest;
  for (const auto& id : ids) rest += id + ";";
  text.replace(found->value_begin, found->line.end - found->value_begin, rest);
}

}  // namespace

std::optional<std::string> remove_associations(std::string_view original, std::string_view desktop_id,
                                               const MimeAppsEdit& edit) {
  std::string text(original);
  for (auto it = edit.insertions.rbegin(); it != edit.insertions.rend(); ++it) {
    if (it->whole_line) {
      // The line as it was written, at the start of a line (or after the line feed it brought).
      std::size_t at = text.find(it->text);
      while (at != std::string::npos && !(it->text.starts_with('\n') || at == 0 || text[at - 1] == '\n'))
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
