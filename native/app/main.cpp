// The editor program's entry.
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "platform/locale.hpp"

namespace {
constexpr std::string_view TARGET = "mirelpad_lib";
}

int main() {
  using namespace mirelpad;
  core::install_app_logger();
  const auto locale = platform::preferred_ui_language();
  core::CURRENT_UI_LANGUAGE.store(core::ui_language("system", locale), std::memory_order_relaxed);
  core::log_info(TARGET, "Mirelpad {} has no window yet and ends.", MIRELPAD_VERSION);
  return 0;
}
