#include "app/shell_save.hpp"

#include <chrono>
#include <variant>

#include <fmt/format.h>

#include "app/shell_state.hpp"
#include "app/shell_writes.hpp"
#include "core/document_file.hpp"
#include "core/i18n.hpp"
#include "core/tabs.hpp"

namespace mirelpad::app {
namespace {

using core::ApiError;
using core::ApiErrorKind;

constexpr std::chrono::seconds PAGE_TEXT_LIMIT{10};

std::unexpected<ApiError> changed_on_disk() {
  return std::unexpected(ApiError::of_kind(
      ApiErrorKind::ChangedOnDisk,
      "Not saved. Another program changed this file just before your save. The tab now holds that change as well, "
      "and auto save writes the result. Read the tab again before you edit it."));
}

std::unexpected<ApiError> tab_closed() { return std::unexpected(core::localized_error("native.shell.the_tab_closed", {})); }

}  // namespace

core::ApiResult<void> save_tab(Shell& shell, std::string_view tab_id) {
  {
    auto state = core::lock(shell.state);  // rank 2
    const core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
    if (!tab) return std::unexpected(ApiError::of_kind(ApiErrorKind::NoSuchTab, fmt::format("No tab with id \"{}\".", tab_id)));
    if (!tab->path) return std::unexpected(ApiError::plain("The tab has no file yet. Give a path to save it."));
  }
  const std::uint64_t version = tab_version(shell, tab_id).value_or(0);
  auto text = page_text(shell, tab_id, PAGE_TEXT_LIMIT);
  if (!text) return std::unexpected(text.error());

  auto write_lock = core::lock(shell.document_write);  // rank 1
  core::WriteRequest request;
  {
    auto state = core::lock(shell.state);  // rank 2
    core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
    if (!tab) return tab_closed();
    auto made = core::make_write_request(*tab, std::move(*text), true, version);
    if (!made) {
      if (made.error() == core::WriteRequestRefusal::Stale) return changed_on_disk();
      return std::unexpected(ApiError::plain("The tab has no file yet. Give a path to save it."));
    }
    request = std::move(*made);
  }
  const core::WriteOutcome outcome = core::write_document_file(request);
  auto state = core::lock(shell.state);  // rank 2
  core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
  if (!tab) return tab_closed();
  const core::WriteReport report = core::apply_write_result(*tab, request, outcome);
  if (const auto* change = std::get_if<core::write_report::OutsideChange>(&report)) {
    send_external(shell, *state, write_event::External{change->id, change->text, change->version, tab->written_seq});
    return changed_on_disk();
  }
  if (std::holds_alternative<core::write_report::Failed>(report) || std::holds_alternative<core::write_report::Dropped>(report)) {
    if (tab->last_write_error) return std::unexpected(*tab->last_write_error);
    return std::unexpected(core::localized_error("native.shell.the_write_failed", {}));
  }
  tab->dirty = false;
  send_tab_state(shell, *state);
  return {};
}

}  // namespace mirelpad::app
