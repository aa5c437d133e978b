/*
 * Decides what a link in a note leads to: a web address for the browser, a local file, a note that
 * can be created, or a refusal with its reason. resolve_note_link picks the path by the kind of
 * link, and resolve_link and resolve_wiki_link build an absolute path from the target and the
 * note's folder. Both apply the device and network rule before they look for the file on disk. A
 * wiki link that finds no file there goes on to a search of the subfolders, and last to the checks
 * for a new note. Nothing is opened or created here.
 */
#include "core/links.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/file_types.hpp"
#include "core/guard.hpp"
#include "core/paths.hpp"
#include "core/unicode_text.hpp"
#include "platform/files.hpp"
#include "platform/uri.hpp"

namespace mirelpad::core {
namespace {

// How many levels of folders below the note's folder scan_folder_for_file looks in: a file in
// a/b/c is found, one in a/b/c/d is not.
constexpr int kScanLevels = 3;

LinkResolution refused(std::string reason) { return LinkRefused{std::move(reason)}; }

// A link that ends in "#" or has only white space after it carries no heading. Other text is kept
// as written, outer spaces included.
std::optional<std::string> non_blank_heading(std::string_view text) {
  if (trim_white_space(text).empty()) return std::nullopt;
  return std::string(text);
}

// A ":" at index 2 or later with only ASCII letters, digits, "+", "-" and "." before it. One character
// before the colon is no scheme.
bool has_scheme(std::string_view target) {
  const auto colon = target.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  return std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// None for a bad escape or an escaped NUL, which no path can hold.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two characters must follow the "%", so a text that ends in "%4" is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    // Steps over both digits, so the decoded character is not read again: "%2541" becomes "%41",
    // not "A".
    i += 2;
  }
  return out;
}

// A file URL as a local path: without a host or with "localhost" its decoded path; another host names a
// machine whose files cannot be reached as a path here.
std::variant<std::string, LinkRefused> file_url_path(std::string_view url) {
  std::optional<platform::ParsedUri> parsed = platform::parse_uri(url);
  if (!parsed) return LinkRefused{"bad path"};
  if (parsed->host && !parsed->host->empty() && !equals_ignore_ascii_case(*parsed->host, "localhost")) {
    return LinkRefused{"network path not allowed"};
  }
  std::optional<std::string> path = percent_decode(parsed->path);
  if (!path || !path->starts_with('/')) return LinkRefused{"bad path"};
  return *path;
}

bool is_existing_file(const std::string& path) {
  auto info = platform::stat_path(path);
  return info && info->type != platform::FileType::Directory;
}

// Looks at the entry itself, not at what a link points to, so the scan does not follow a link out
// of the tree or round in a circle.
bool is_plain_folder(const std::string& path) {
  auto info = platform::lstat_path(path);
  return info && info->type == platform::FileType::Directory;
}

// A folder that cannot be read gives no names, and an error on the way keeps those read so far;
// neither stops the scan. The order in which a directory lists its entries is unspecified, so
// sorting is what makes the scan pick the same file each time.
std::vector<std::string> sorted_entry_names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return names;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());  // byte by byte
  return names;
}

// Empty components are kept, as in "a//b", and an empty name gives one empty component.
std::vector<std::string_view> name_components(std::string_view name) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (true) {
    const auto slash = name.find('/', start);
    components.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return components;
}

bool is_markdown_name(std::string_view name) {
  std::optional<FileTypeEntry> type = file_type_of(name);
  return type && type->kind == FileKind::Markdown;
}

bool has_control_character(std::string_view text) {
  // Without the cast, the bytes of non-ASCII letters would be negative where char is signed, and
  // would count as control characters.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A folder inside the note's folder may be a link to anywhere; a new note is made only where it really
// stays inside. The nearest folder above the new note that exists is resolved, links and all.
bool really_inside_folder(const std::string& path, const std::string& folder) {
  auto real_folder = platform::real_path(folder);
  if (!real_folder) return true;  // nothing to resolve: the lexical check already held
  std::string existing = path;
  std::string rest;
  while (true) {
    const auto slash = existing.rfind('/');
    // Reached when no folder above the note could be resolved short of the root; the note is then
    // refused.
    if (slash == std::string::npos || slash == 0) return false;
    // The tail has to be taken before the resize cuts it off. If /n/sub is a link to /x and
    // /n/sub/new does not exist, /n/sub/new/a.md is cut back to /n/sub, resolves to /x/new/a.md
    // and is found to lie outside /n.
    rest = existing.substr(slash) + rest;
    existing.resize(slash);
    if (auto real = platform::real_path(existing)) return is_inside_folder(*real + rest, *real_folder);
  }
}

// The name is checked as the link wrote it, before ".md" was added: "con." is a bad name even though
// "con..md" would not be.
LinkResolution new_note(const std::string& path, const std::string& folder, std::string_view name,
                        std::optional<std::string> heading) {
  const LinkResolution outside = refused("cannot create a note outside the folder of the document");
  // Comes before the check for bad names, because ".." also ends in a dot and would otherwise be
  // refused as a bad name.
  if (has_dot_component(name)) return outside;
  if (has_bad_name_component(name)) return refused("bad name");
  // The folder goes through the same conversion as the path did, so that the two can be compared
  // as text.
  std::optional<std::string> absolute_folder = absolute_windows_path(folder);
  if (!absolute_folder) return refused("bad path");
  if (!is_inside_folder(path, *absolute_folder) || !really_inside_folder(path, *absolute_folder)) return outside;
  // The true marks a note that does not exist yet; files that were found carry false.
  return LinkedFile{path, std::move(heading), true};
}

}  // namespace

LinkResolution link_error(std::string reason) { return refused(std::move(reason)); }

// Joins text only and leaves ".." in place. The slash is added only where it is missing, so "/"
// and "a.md" give "/a.md".
std::string join_link_path(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.ends_with('/')) joined.push_back('/');
  joined.append(name);
  return joined;
}

// Reads the mount table anew on each call and leaves the decision to check_unc_link_in, which
// works on whatever table it is given. The result is the reason for a refusal, or none when the
// path may be used.
std::optional<std::string> check_unc_link(std::string_view path, std::span<const std::string> open_tab_paths) {
  const std::vector<platform::MountPoint> mounts = platform::mount_table();
  return check_unc_link_in(mounts, path, open_tab_paths);
}

std::optional<std::string> check_unc_link_in(std::span<const platform::MountPoint> mounts, std::string_view path,
                                             std::span<const std::string> open_tab_paths) {
  // Stands before the rule on open tabs, so no open tab can make a device path acceptable.
  if (is_device_path(path)) return "device path not allowed";
  std::optional<std::string> root = network_root_among(mounts, path);
  if (!root) return std::nullopt;
  // The same rule the local-file scheme applies: a share is usable while an open tab lies on it.
  const NetworkRootRule under_open_tab =
      network_rule_open_documents(std::vector<std::string>(open_tab_paths.begin(), open_tab_paths.end()));
  if (under_open_tab(*root)) return std::nullopt;
  return "network path not allowed";
}

LinkResolution resolve_note_link(std::string_view kind, std::string_view target,
                                 std::span<const std::string> open_tab_paths,
                                 const std::optional<std::string>& note_folder) {
  const std::string_view trimmed = trim_white_space(target);
  if (trimmed.empty()) return refused("empty link");
  if (kind == "url") {
    // A target without a scheme is a path, such as "notes/a.md". has_scheme wants two characters
    // before the colon, so "c:/a.md" is not taken for a URL either.
    if (!has_scheme(trimmed)) return resolve_link(trimmed, open_tab_paths, note_folder);
    std::optional<platform::ParsedUri> parsed = platform::parse_uri(trimmed);
    if (!parsed) return refused("scheme not allowed");
    if (parsed->scheme == "http" || parsed->scheme == "https") return OpenInBrowser{parsed->text};
    // A file URL holds its own full path, so the note's folder is left out.
    if (parsed->scheme == "file") return resolve_link(trimmed, open_tab_paths, std::nullopt);
    return refused("scheme not allowed");
  }
  if (kind == "file") return resolve_link(trimmed, open_tab_paths, note_folder);
  if (kind == "wiki") return resolve_wiki_link(trimmed, open_tab_paths, note_folder);
  return refused("unknown link kind " + std::string(kind));
}

LinkResolution resolve_link(std::string_view target, std::span<const std::string> open_tab_paths,
                            const std::optional<std::string>& note_folder) {
  if (target.starts_with('#')) return refused("link to a heading in the same note");
  // The first "#" ends the path, and later ones belong to the heading: "a.md#Plan#2" gives "a.md"
  // and "Plan#2".
  const auto hash = target.find('#');
  const std::string_view before = target.substr(0, hash);
  std::optional<std::string> heading;
  if (hash != std::string_view::npos) heading = non_blank_heading(target.substr(hash + 1));

  std::string joined;
  if (before.size() >= 5 && starts_with_ignore_ascii_case(before, "file:")) {
    auto converted = file_url_path(before);
    if (auto* refusal = std::get_if<LinkRefused>(&converted)) return *refusal;
    joined = std::get<std::string>(std::move(converted));
  } else if (before.starts_with('/')) {
    joined = std::string(before);
  } else if (!note_folder) {
    return refused("relative link in a note with no folder");
  } else {
    joined = join_link_path(*note_folder, before);
  }

  std::optional<std::string> path = absolute_windows_path(joined);
  if (!path) return refused("bad path");
  // Must stay ahead of is_existing_file, so that a refused network path is not touched on disk.
  if (std::optional<std::string> refusal = check_unc_link(*path, open_tab_paths)) return refused(*refusal);
  if (!file_type_of(*path)) return refused("not a supported file type");
  // This refusal also carries the path, so the caller can tell which file was looked for.
  if (!is_existing_file(*path)) return LinkRefused{"file not found", *path};
  return LinkedFile{*path, std::move(heading), false};
}

LinkResolution resolve_wiki_link(std::string_view target, std::span<const std::string> open_tab_paths,
                                 const std::optional<std::string>& note_folder) {
  // The text after "|" is dropped. "Plan#^intro|see here" gives the name "Plan", which becomes
  // "Plan.md", and the heading "intro".
  std::string_view inner = target.substr(0, target.find('|'));
  const auto hash = inner.find('#');
  std::optional<std::string> heading;
  if (hash != std::string_view::npos) {
    std::string_view after = inner.substr(hash + 1);
    // The min covers a heading of nothing but "^", where the search returns npos and the whole
    // text has to go.
    after.remove_prefix(std::min(after.find_first_not_of('^'), after.size()));
    after = trim_white_space(after);
    if (!after.empty()) heading = std::string(after);
  }
  const std::string written(trim_white_space(inner.substr(0, hash)));
  if (written.empty()) return refused("link to a heading in the same note");
  if (!note_folder) return refused("the note has no folder yet");
  const std::string name = is_markdown_name(written) ? written : written + ".md";
  if (has_control_character(name) || name.find('|') != std::string::npos) return refused("bad name");
  // A wiki name is meant relative to the note's folder, so rooted names and names with a colon are
  // refused before the join. A name with ".." gets through: it can open an existing file, but
  // new_note refuses to create one there.
  if (name.starts_with('/') || name.starts_with('\\') || name.find(':') != std::string::npos) {
    return refused("rooted name not allowed");
  }

  std::optional<std::string> path = absolute_windows_path(join_link_path(*note_folder, name));
  if (!path) return refused("bad path");
  if (std::optional<std::string> refusal = check_unc_link(*path, open_tab_paths)) return refused(*refusal);
  // The file at the written place wins over the ones the scan would find, and a new note is
  // considered only when both fail.
  if (is_existing_file(*path)) return LinkedFile{*path, std::move(heading), false};
  if (std::optional<std::string> found = scan_folder_for_file(*note_folder, name)) {
    return LinkedFile{*found, std::move(heading), false};
  }
  return new_note(*path, *note_folder, written, std::move(heading));
}

// Goes level by level, so a file nearer to the folder wins, and within a level the first in byte
// order. The folder's own files are not tested, as resolve_wiki_link has already looked there. For
// "sub/plan.md", "plan.md" is looked up in each folder, and the path found must also end with the
// full name.
std::optional<std::string> scan_folder_for_file(const std::string& folder, std::string_view name) {
  const auto slash = name.rfind('/');
  const std::string_view file_name = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::string suffix = to_nfc(name);
  std::vector<std::string> level{folder};
  for (int depth = 0; depth < kScanLevels; ++depth) {
    std::vector<std::string> next;
    for (const std::string& current : level) {
      for (const std::string& entry : sorted_entry_names(current)) {
        if (entry.starts_with('.') || equals_ignore_ascii_case(entry, "node_modules")) continue;
        const std::string child = join_link_path(current, entry);
        if (!is_plain_folder(child)) continue;  // files, and links to folders, are not entered
        const std::string candidate = join_link_path(child, file_name);
        // Both sides are in NFC, so an accented name matches whether the disk holds it composed or
        // decomposed.
        if (is_existing_file(candidate) && to_nfc(candidate).ends_with(suffix)) return candidate;
        next.push_back(child);
      }
    }
    level = std::move(next);
  }
  return std::nullopt;
}

// White space around the dots is ignored, so " .. " counts as well. Dots inside a name, as in
// "a..b", do not.
bool has_dot_component(std::string_view name) {
  const std::vector<std::string_view> components = name_components(name);
  return std::any_of(components.begin(), components.end(), [](std::string_view component) {
    const std::string_view trimmed = trim_white_space(component);
    return trimmed == "." || trimmed == "..";
  });
}

// Refuses what Windows does not take in a file name: a dot or space at the end, control characters
// and the reserved punctuation.
bool has_bad_name_component(std::string_view name) {
  const std::vector<std::string_view> components = name_components(name);
  return std::any_of(components.begin(), components.end(), [](std::string_view component) {
    if (component.ends_with('.') || component.ends_with(' ')) return true;
    return std::any_of(component.begin(), component.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos;
    });
  });
}

// Compares text only and resolves neither ".." nor links, which is why new_note also calls
// really_inside_folder. The slash at the end of the prefix keeps "/n/notebook/a.md" from counting
// as inside "/n/note", and the folder is not inside itself.
bool is_inside_folder(std::string_view path, std::string_view folder) {
  std::string_view base = folder;
  while (base.ends_with('/')) base.remove_suffix(1);
  const std::string prefix = to_nfc(base) + "/";
  const std::string normalized = to_nfc(path);
  return normalized.size() > prefix.size() && normalized.starts_with(prefix);
}

}  // namespace mirelpad::core
