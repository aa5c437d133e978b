#pragma once
// The user's native boxes and pickers, shown over the main window from worker threads.
#include "app/shell/shell.hpp"

namespace mirelpad::app {

class MessageBoxNotices final : public NoticePort {
 public:
  void show_message(const std::string& title, const std::string& text) override;
  std::optional<std::size_t> ask(const std::string& title, const std::string& text,
                                 const std::vector<std::string>& buttons) override;
  std::vector<std::string> choose_files(bool multiple, const std::optional<std::string>& folder) override;
  std::optional<std::string> choose_save_path(const std::string& name,
                                              const std::optional<std::string>& folder) override;
  std::optional<std::string> choose_folder(const std::string& title, const std::optional<std::string>& folder) override;
};

}  // namespace mirelpad::app
