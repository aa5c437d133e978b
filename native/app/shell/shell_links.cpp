/*
 * Turns a link from a note into an action or into a sentence for the user, and finds which file
 * links of a note point at nothing. Both entry points first read the note's folder and the paths
 * of the open tabs, then give these to the resolver, which answers with a web address, a file or a
 * refusal. When a link is followed, an empty result means success, so each failure has to come
 * back as text. The state lock is released before the resolver, the browser or open_path runs.
 */
#include "app/shell/shell_links.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "app/shell/link_watches.hpp"
#include "app/shell/shell_tabs.hpp"
#include "core/i18n.hpp"
#include "core/links.hpp"
#include "core/log.hpp"
#include "platform/file_modes.hpp"
#include "platform/files.hpp"
#include "platform/theme.hpp"
#include "platform/uri.hpp"

namespace mirelpad::app {
namespace {

constexpr std::string_view TARGET = "mirelpad_lib::shell";

// The resolver's refusals and the texts the user reads for them; {name} is the link as it was written.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> REFUSAL_TEXTS{{
    {"file not found", "native.links.x_does_not_exist"},
    {"not a supported file type", "native.links.x_is_not_a_file_type"},
    {"scheme not allowed", "native.links.only_web_and_file_links"},
    {"relative link in a note with no folder", "native.links.save_the_note_first"},
    {"the note has no folder yet", "native.links.save_the_note_first"},
    {"network path not allowed", "native.links.x_is_on_a_network_share"},
    {"device path not allowed", "native.links.x_is_not_a_file"},
    {"bad path", "native.links.x_is_not_a_path"},
    {"bad name", "native.links.x_is_not_a_name"},
    {"rooted name not allowed", "native.links.x_must_be_in_the_folder"},
    {"cannot create a note outside the folder of the document", "native.links.x_is_outside_the_folder"},
    {"link to a heading in the same note", "native.links.x_is_a_heading"},
    {"empty link", "native.links.the_link_has_no_address"},
}};

// The link as the user wrote it, without a heading after "#" or a wiki link's shown text after "|".
std::string shown_link(std::string_view kind, std::string_view target) {
  // For kind "wiki" and target "Plan#Goals|our plan", the cut at "|" leaves "Plan#Goals" and the
  // cut at "#" leaves "Plan". Where a mark is absent, find gives npos and substr keeps the whole
  // text.
  std::string_view shown = target;
  if (kind == "wiki") shown = shown.substr(0, shown.find('|'));
  // In an address with a scheme, the part after "#" belongs to the address and stays.
  const bool has_scheme = kind == "url" && platform::parse_uri(target).has_value();
  if (!has_scheme) {
    const std::string_view before_heading = shown.substr(0, shown.find('#'));
    // A link such as "#Goals" has nothing before the mark, so it is shown whole rather than as an
    // empty name.
    if (!before_heading.empty()) shown = before_heading;
  }
  const auto first = shown.find_first_not_of(" \t\r\n\f\v");
  // A link of blanks alone is returned as written; substr with npos as its start would throw.
  if (first == std::string_view::npos) return std::string(target);
  return std::string(shown.substr(first, shown.find_last_not_of(" \t\r\n\f\v") - first + 1));
}

std::string link_text(std::string_view key, std::string_view kind, std::string_view target,
                      core::I18nParams more = {}) {
  // The name is added here, so callers pass only the further parameters, such as "error".
  more.emplace_back("name", shown_link(kind, target));
  return core::translate_with(key, more);
}

std::string refusal_text(const std::string& reason, std::string_view kind, std::string_view target) {
  // The match is on the resolver's exact wording. A reason that is reworded there, or new, drops
  // to the general text below until this table has it too.
  for (const auto& [refusal, key] : REFUSAL_TEXTS) {
    if (reason == refusal) return link_text(key, kind, target);
  }
  return link_text("native.links.x_cannot_be_followed", kind, target);
}

std::optional<std::string> note_folder(const ShellRef& shell, const std::optional<std::string>& doc_id) {
  auto state = core::lock(shell->state);
  const core::ShellTab* tab = doc_id ? core::find_tab(state->tabs, *doc_id) : nullptr;
  // Without an id, or when that tab has closed meanwhile, the active tab's folder stands in. No
  // tab at all gives no folder.
  if (!tab) tab = core::active_tab(state->tabs);
  return tab ? core::tab_folder(*tab) : std::nullopt;
}

std::optional<std::string> open_in_browser(const std::string& url, std::string_view target) {
  auto opened = platform::open_with_default_handler(url);
  if (opened) return std::nullopt;
  core::log_warn(TARGET, "Cannot open link: {}", opened.error());
  const auto parsed = platform::parse_uri(url);
  // The handler is looked up only after opening failed, to tell a missing program for this scheme
  // from another error, whose text is then shown.
  if (parsed && !platform::has_default_handler(parsed->scheme)) {
    return core::translate_with("native.links.no_program_opens_x_links", {{"kind", parsed->scheme}});
  }
  return link_text("native.links.x_did_not_open", "url", target, {{"error", opened.error()}});
}

std::optional<std::string> open_file(const ShellRef& shell, const core::LinkedFile& file,
                                     const std::optional<std::string>& folder, std::string_view kind,
                                     const std::string& target) {
  // lstat looks at a symbolic link itself, so a link whose target is gone counts as present and no
  // file is made in its place.
  if (file.create && !platform::lstat_path(file.path)) {
    // The folder limit applies to making a file only; one that exists outside the folder is still
    // opened.
    if (!folder || !core::is_inside_folder(file.path, *folder)) {
      core::log_info(TARGET, "Link ignored (target outside the document folder): {}", target);
      return link_text("native.links.x_is_outside_the_folder", kind, target);
    }
    // "Already exists" is no failure here: the file appeared after the check above, and opening it
    // is what was wanted.
    if (auto created = platform::create_new_document_file(file.path); !created && !created.error().already_exists()) {
      core::log_warn(TARGET, "Cannot follow link {}: {}", target, created.error().message());
      return link_text("native.links.x_could_not_be_made", kind, target, {{"error", created.error().message()}});
    }
  }
  auto opened = open_path(*shell, file.path, true, std::nullopt, std::nullopt);
  if (!opened) {
    core::log_warn(TARGET, "Cannot follow link {}: {}", target, opened.error().message);
    return core::render_message(opened.error());
  }
  // The page's answer is dropped, because the file is open by now and a heading that is not
  // reached does not make the link a failure.
  if (file.heading) {
    (void)shell->page_link->request_page("scrollTo", *opened, Json{{"heading", *file.heading}},
                                         std::chrono::seconds(5));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> open_link(const ShellRef& shell, const std::optional<std::string>& doc_id,
                                     const std::string& kind, const std::string& target) {
  const std::optional<std::string> folder = note_folder(shell, doc_id);
  const std::vector<std::string> paths = open_tab_paths(*shell);
  const core::LinkResolution outcome = core::resolve_note_link(kind, target, paths, folder);
  if (const auto* web = std::get_if<core::OpenInBrowser>(&outcome)) return open_in_browser(web->url, target);
  if (const auto* refused = std::get_if<core::LinkRefused>(&outcome)) {
    core::log_info(TARGET, "Link ignored ({}): {}", refused->reason, target);
    return refusal_text(refused->reason, kind, target);
  }
  // The two branches above have returned, so a LinkedFile is expected here; another alternative in
  // the variant would need its own branch, as std::get would throw.
  return open_file(shell, std::get<core::LinkedFile>(outcome), folder, kind, target);
}

std::vector<MissingLink> missing_link_targets(const ShellRef& shell, const std::optional<std::string>& doc_id,
                                              const std::vector<std::string>& targets) {
  const std::optional<std::string> folder = note_folder(shell, doc_id);
  const std::vector<std::string> paths = open_tab_paths(*shell);
  // Both passes below use the same kind, paths and folder, so their answers can differ only
  // through the disk.
  const auto resolve = [&](const std::string& target) {
    return core::resolve_note_link("file", target, paths, folder);
  };
  // Links that name a file, there or not, are watched, and only then is the disk asked: a file made or
  // removed between the two is reported, so the answer given now follows the disk.
  if (doc_id) {
    std::vector<LinkWatch> watched;
    for (const std::string& target : targets) {
      const core::LinkResolution outcome = resolve(target);
      if (const auto* file = std::get_if<core::LinkedFile>(&outcome)) watched.push_back({target, file->path});
      const auto* refused = std::get_if<core::LinkRefused>(&outcome);
      // A refusal that carries a path is watched too, so that a file created there later is
      // noticed.
      if (refused && refused->path) watched.push_back({target, *refused->path});
    }
    auto state = core::lock(shell->state);  // rank 2
    watch_link_targets(*shell, *state, *doc_id, watched);
  }
  std::vector<MissingLink> missing;
  for (const std::string& target : targets) {
    const core::LinkResolution outcome = resolve(target);
    const auto* refused = std::get_if<core::LinkRefused>(&outcome);
    // Other refusals, such as a network path, do not mean that the file is missing and are left
    // out. A target listed twice is reported twice.
    if (refused && refused->reason == "file not found") {
      missing.push_back({target, refusal_text(refused->reason, "file", target)});
    }
  }
  return missing;
}

}  // namespace mirelpad::app
