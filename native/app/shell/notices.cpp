#include "app/shell/notices.hpp"

#include "app/host/layer.hpp"

namespace mirelpad::app {

void MessageBoxNotices::show_message(const std::string& title, const std::string& text) {
  host::show_message_box("main", title, text);
}

}  // namespace mirelpad::app
