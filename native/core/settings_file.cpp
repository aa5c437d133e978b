// Writing settings.json in place of the old file, all at once.
#include <atomic>

#include <fmt/format.h>

#include "core/settings.hpp"
#include "platform/files.hpp"

namespace mirelpad::core {

namespace {

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside the target that no other writer picks: the process id and a counter of this process, and
// creation fails rather than reuse a file that happens to exist.
platform::SysResult<std::pair<std::string, platform::File>> create_temporary_beside(const std::string& path) {
  static std::atomic<std::uint64_t> counter{0};
  for (int attempt = 0;; ++attempt) {
    std::string name = fmt::format("{}.{}-{}.tmp", path, platform::process_id(), counter.fetch_add(1));
    auto file = platform::create_new_file(name);
    if (file) return std::pair{std::move(name), std::move(*file)};
    if (!file.error().already_exists() || attempt >= 16) return std::unexpected(file.error());
  }
}

}  // namespace

std::expected<void, std::string> write_settings_file(const std::string& path, const AppSettings& settings) {
  const std::string text = settings_to_text(settings);
  auto temporary = create_temporary_beside(path);
  if (!temporary) return std::unexpected(temporary.error().message());
  auto& [temporary_path, file] = *temporary;
  auto written = file.write_all(text);
  if (written) written = file.sync();
  file = platform::File();  // closed before the rename
  if (written) written = platform::rename_replacing(temporary_path, path);
  if (!written) {
    (void)platform::remove_file(temporary_path);
    return std::unexpected(written.error().message());
  }
  // The rename is done; a folder that cannot be flushed only weakens what a power cut may undo.
  (void)platform::sync_folder(folder_of(path));
  return {};
}

}  // namespace mirelpad::core
