// The console companion's entry.
#include "core/log.hpp"

namespace {
constexpr std::string_view TARGET = "mirelpad_mrpad";
}

int main() {
  mirelpad::core::install_app_logger();
  mirelpad::core::log_info(TARGET, "mrpad {} cannot reach the editor yet and ends.", MIRELPAD_VERSION);
  return 0;
}
