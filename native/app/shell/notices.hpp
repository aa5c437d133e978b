#pragma once
// Notices for the user from worker threads, shown as native message boxes over the main window.
#include "app/shell/shell.hpp"

namespace mirelpad::app {

class MessageBoxNotices final : public NoticePort {
 public:
  void show_message(const std::string& title, const std::string& text) override;
};

}  // namespace mirelpad::app
