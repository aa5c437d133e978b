#include "app/shell/shell_links.hpp"

#include <chrono>

#include "app/shell/shell_tabs.hpp"
#include "core/links.hpp"
#include "core/log.hpp"
#include "platform/file_modes.hpp"
#include "platform/files.hpp"
#include "platform/theme.hpp"

namespace mirelpad::app {
namespace {

constexpr std::string_view TARGET = "mirelpad_lib::shell";

std::optional<std::string> note_folder(const ShellRef& shell, const std::optional<std::string>& doc_id) {
  auto state = core::lock(shell->state);
  const core::ShellTab* tab = doc_id ? core::find_tab(state->tabs, *doc_id) : nullptr;
  if (!tab) tab = core::active_tab(state->tabs);
  return tab ? core::tab_folder(*tab) : std::nullopt;
}

void open_file(const ShellRef& shell, const core::LinkedFile& file, const std::optional<std::string>& folder,
               const std::string& target) {
  if (file.create && !platform::lstat_path(file.path)) {
    if (!folder || !core::is_inside_folder(file.path, *folder)) {
      core::log_info(TARGET, "Link ignored (target outside the document folder): {}", target);
      return;
    }
    if (auto created = platform::create_new_document_file(file.path); !created && !created.error().already_exists()) {
      core::log_warn(TARGET, "Cannot follow link {}: {}", target, created.error().message());
      return;
    }
  }
  auto opened = open_path(*shell, file.path, true, std::nullopt, std::nullopt);
  if (!opened) {
    core::log_warn(TARGET, "Cannot follow link {}: {}", target, opened.error().message);
    return;
  }
  if (file.heading) {
    (void)shell->page_link->request_page("scrollTo", *opened, Json{{"heading", *file.heading}},
                                         std::chrono::seconds(5));
  }
}

}  // namespace

void open_link(const ShellRef& shell, const std::optional<std::string>& doc_id, const std::string& kind,
               const std::string& target) {
  const std::optional<std::string> folder = note_folder(shell, doc_id);
  const std::vector<std::string> paths = open_tab_paths(*shell);
  const core::LinkResolution outcome = core::resolve_note_link(kind, target, paths, folder);
  if (const auto* web = std::get_if<core::OpenInBrowser>(&outcome)) {
    if (auto opened = platform::open_with_default_handler(web->url); !opened) {
      core::log_warn(TARGET, "Cannot open link: {}", opened.error());
    }
  } else if (const auto* refused = std::get_if<core::LinkRefused>(&outcome)) {
    core::log_info(TARGET, "Link ignored ({}): {}", refused->reason, target);
  } else {
    open_file(shell, std::get<core::LinkedFile>(outcome), folder, target);
  }
}

}  // namespace mirelpad::app
