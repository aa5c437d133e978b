// Writing settings.json in place of the old file, all at once.
#include <atomic>

#include <fmt/format.h>

#include "core/replace_file.hpp"
#include "core/settings.hpp"
#include "platform/files.hpp"

namespace mirelpad::core {

std::expected<void, std::string> write_settings_file(const std::string& path, const AppSettings& settings) {
  static std::atomic<std::uint64_t> counter{0};
  // A name beside the target that no other writer picks: the process id and a counter of this process.
  const auto temporary_name = [&] { return fmt::format("{}.{}-{}.tmp", path, platform::process_id(), counter.fetch_add(1)); };
  auto replaced = replace_file(path, settings_to_text(settings), temporary_name);
  // A folder that cannot be flushed only weakens what a power cut may undo: the new file is in place.
  if (!replaced && replaced.error().step != ReplaceFailure::Step::FlushFolder) {
    return std::unexpected(replaced.error().error.message());
  }
  return {};
}

}  // namespace mirelpad::core
