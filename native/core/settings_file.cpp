// Writing settings.json in place of the old file, all at once.
#include "core/replace_file.hpp"
#include "core/settings.hpp"

namespace mirelpad::core {

std::expected<void, std::string> write_settings_file(const std::string& path, const AppSettings& settings) {
  return replace_file_contents(path, settings_to_text(settings));
}

}  // namespace mirelpad::core
