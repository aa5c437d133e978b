#pragma once
// Unpacking an update package (a .tar.gz of the program's folder) into a new folder. The whole package is
// checked before anything is written: an absolute path, a ".." step, a link whose target leaves the folder,
// a hard link, or a device, FIFO or socket entry refuses it.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace mirelpad::app {

// Checks every entry, then writes the package into `target`, which must not exist yet.
std::expected<void, std::string> unpack_package(std::string_view bytes, const std::filesystem::path& target);

// The entry name's problem, or empty when it is a safe relative name inside the folder.
std::string unsafe_entry_name(std::string_view name);

}  // namespace mirelpad::app
