#pragma once
// The updater: the update check and its schedule, the page's update command, the download, the files of a
// downloaded update in the data folder's "update" folder, the restore of a downloaded update at start, and
// the install with the restart of the program.
//
// On this system an update package is a signed .tar.gz of the program's folder. Only a copy in a folder of
// its own that this user owns, marked by the install marker beside the program, installs updates itself:
// the package is unpacked beside that folder and exchanged with it in one rename. Any other copy (one that a
// package manager installed, or a build) is shown the download page.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/updater/update_client.hpp"
#include "app/updater/update_records.hpp"
#include "app/updater/update_status.hpp"
#include "core/api_error.hpp"
#include "core/channel.hpp"
#include "core/sync.hpp"

namespace mirelpad::app {

class Shell;
using ShellRef = std::shared_ptr<Shell>;

// Written by the install rule beside the program; its presence makes a copy an installed one.
inline constexpr std::string_view INSTALL_MARKER = "mirelpad.install";

enum class InstallKind { Installed, Portable };

std::string_view install_kind_text(InstallKind kind);  // "linux-installed" or "linux-portable"
bool can_install(InstallKind kind);
// From the running program's path: installed when the marker stands beside it and this user owns and may
// write its folder.
InstallKind install_kind_of(const std::optional<std::string>& program_path, std::uint32_t uid);

// The update's error code and text on the status, by the kind of failure.
void update_error_code(UpdateStatus& status, const UpdateError& error);
// RFC 3339 in UTC, with the fraction of the second only when it is not zero.
std::string rfc3339_utc(std::int64_t seconds, std::uint32_t hundred_nanoseconds);

core::ApiResult<void> start_update_check(const ShellRef& shell, bool by_user);
core::ApiResult<void> update_command(const ShellRef& shell, const std::string& action);
void set_update_available(Shell& shell, const Release& release, std::string_view state);

// Starts "mirelpad-updates"; the error text when it cannot start.
std::expected<void, std::string> start_update_schedule(const ShellRef& shell);
// Sent when updateMode turns from a mode that does not check by itself to one that does.
void wake_update_schedule(Shell& shell);

// The files of a downloaded update.
std::expected<void, std::string> write_file_via_tmp(const std::string& path, std::string_view bytes);
void remove_pending_update(const std::string& update_folder);
void restore_pending_update(const ShellRef& shell);

}  // namespace mirelpad::app
