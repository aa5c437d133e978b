/*
 * Puts new contents in place by way of a temporary file that is renamed over the target.
 * replace_file runs the steps in a fixed order and reports the one that failed, with the path it
 * concerned; when writing or renaming fails it also tries to remove the temporary file.
 * replace_file_contents supplies the temporary names and reduces a failure to its text.
 */
#include "core/replace_file.hpp"

#include <atomic>

#include <fmt/format.h>

#include "core/paths.hpp"

namespace mirelpad::core {

namespace {

constexpr int kNameAttempts = 16;

using Step = ReplaceFailure::Step;

std::expected<std::pair<std::string, platform::File>, ReplaceFailure> create_temporary(
    const std::function<std::string()>& temporary_name) {
  for (int attempt = 1;; ++attempt) {
    std::string name = temporary_name();
    auto file = platform::create_new_file(name, 0600);
    if (file) return std::pair{std::move(name), std::move(*file)};
    // Only a name that is already taken leads to another try, and the 16th such clash is returned
    // as the failure. Any other error ends the loop at once.
    if (!file.error().already_exists() || attempt >= kNameAttempts) {
      return std::unexpected(ReplaceFailure{Step::Create, std::move(name), file.error()});
    }
  }
}

}  // namespace

std::expected<void, ReplaceFailure> replace_file(const std::string& target, std::string_view bytes,
                                                 const std::function<std::string()>& temporary_name) {
  auto temporary = create_temporary(temporary_name);
  if (!temporary) return std::unexpected(temporary.error());
  auto& [temporary_path, file] = *temporary;
  auto written = file.write_all(bytes);
  // The bytes are flushed before the rename; otherwise a power cut could leave the target's name
  // on incomplete contents.
  if (written) written = file.sync();
  file = platform::File();  // closed before the rename
  if (!written) {
    (void)platform::remove_file(temporary_path);
    return std::unexpected(ReplaceFailure{Step::Write, temporary_path, written.error()});
  }
  if (auto renamed = platform::rename_replacing(temporary_path, target); !renamed) {
    (void)platform::remove_file(temporary_path);
    return std::unexpected(ReplaceFailure{Step::Rename, target, renamed.error()});
  }
  // A target without a "/" lies in the current folder, hence ".".
  const std::string folder = folder_of(target).value_or(".");
  if (auto synced = platform::sync_folder(folder); !synced) {
    return std::unexpected(ReplaceFailure{Step::FlushFolder, folder, synced.error()});
  }
  return {};
}

std::expected<void, std::string> replace_file_contents(const std::string& target, std::string_view bytes) {
  // Shared by all threads of the process, so two calls running at once get different numbers.
  static std::atomic<std::uint64_t> counter{0};
  const auto temporary_name = [&] {
    return fmt::format("{}.{}-{}.tmp", target, platform::process_id(), counter.fetch_add(1));
  };
  auto replaced = replace_file(target, bytes, temporary_name);
  if (!replaced && replaced.error().step != Step::FlushFolder) return std::unexpected(replaced.error().error.message());
  return {};
}

}  // namespace mirelpad::core
