// Writing settings.json in place of the old file, all at once, and clearing away what killed writes left.
#include <cctype>
#include <filesystem>

#include "core/replace_file.hpp"
#include "core/settings.hpp"
#include "platform/files.hpp"
#include "platform/local_socket.hpp"

namespace mirelpad::core {
namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> write_settings_file(const std::string& path, const AppSettings& settings) {
  return replace_file_contents(path, settings_to_text(settings));
}

bool is_settings_copy_name(std::string_view name, std::string_view settings_name) {
  // "<settings name>.<pid>-<counter>.tmp", as replace_file_contents names its temporary files.
  if (!name.starts_with(settings_name) || !name.ends_with(".tmp")) return false;
  name.remove_prefix(settings_name.size());
  name.remove_suffix(4);
  if (!name.starts_with('.')) return false;
  name.remove_prefix(1);
  const auto dash = name.find('-');
  return dash != std::string_view::npos && all_digits(name.substr(0, dash)) && all_digits(name.substr(dash + 1));
}

std::size_t remove_leftover_settings_copies(const std::string& settings_path, std::int64_t started_ns) {
  const std::filesystem::path target(settings_path);
  const std::string folder = target.parent_path().string();
  const std::string settings_name = target.filename().string();
  const std::uint32_t uid = platform::current_uid();
  std::size_t removed = 0;
  for (const std::string& name : platform::folder_entries(folder)) {
    if (!is_settings_copy_name(name, settings_name)) continue;
    const std::string path = folder + "/" + name;
    // Only a plain file of ours from before this process: a link, another user's file or one a writer of
    // this moment may still rename stays.
    auto info = platform::lstat_path(path);
    if (!info || info->type != platform::FileType::Regular || info->uid != uid || info->modified_ns >= started_ns)
      continue;
    if (platform::remove_file(path)) ++removed;
  }
  return removed;
}

}  // namespace mirelpad::core
