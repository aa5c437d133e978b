/*
 * Forwards the shell's messages, questions and file choices to the host's native boxes, with the
 * main window named as their owner. The open and save choices share one prepared picker, to which
 * each adds its own setting before handing it over; the folder choice fills a picker itself. The
 * host's answers are returned unchanged, and nothing is kept between calls.
 */
#include "app/shell/notices.hpp"

#include "app/host/layer.hpp"
#include "app/shell/dialogs.hpp"
#include "core/i18n.hpp"

namespace mirelpad::app {
namespace {

constexpr const char* MAIN_WINDOW = "main";

// A picker's window title: the menu item's name without its "…", so that the window is not nameless.
std::string picker_title(std::string_view key) {
  std::string title = core::translate_with(key, {});
  // The ellipsis takes three bytes in UTF-8, so "Open…" shrinks from seven bytes to four; a title
  // without it stays whole.
  constexpr std::string_view ELLIPSIS = "\u2026";
  if (title.ends_with(ELLIPSIS)) title.resize(title.size() - ELLIPSIS.size());
  return title;
}

// Sets only what opening and saving have in common; the caller still adds the multiple choice or
// the suggested name.
host::FilePicker picker_of(const std::optional<std::string>& folder, std::string_view title_key) {
  host::FilePicker picker;
  picker.title = picker_title(title_key);
  picker.filters = file_filters();
  picker.folder = folder;
  return picker;
}

}  // namespace

void MessageBoxNotices::show_message(const std::string& title, const std::string& text) {
  host::show_message_box(MAIN_WINDOW, title, text);
}

std::optional<std::size_t> MessageBoxNotices::ask(const std::string& title, const std::string& text,
                                                  const std::vector<std::string>& buttons) {
  return host::show_question_box(MAIN_WINDOW, title, text, buttons);
}

std::vector<std::string> MessageBoxNotices::choose_files(bool multiple, const std::optional<std::string>& folder) {
  host::FilePicker picker = picker_of(folder, "native.menu_bar.open");
  picker.multiple = multiple;
  return host::pick_files_to_open(MAIN_WINDOW, picker);
}

std::optional<std::string> MessageBoxNotices::choose_save_path(const std::string& name,
                                                               const std::optional<std::string>& folder) {
  host::FilePicker picker = picker_of(folder, "native.menu_bar.save_as");
  picker.name = name;
  return host::pick_file_to_save(MAIN_WINDOW, picker);
}

std::optional<std::string> MessageBoxNotices::choose_folder(const std::string& title,
                                                            const std::optional<std::string>& folder) {
  // Built without the shared helper, since the title arrives as finished text, not as a
  // translation key, and file filters are not set for folders.
  host::FilePicker picker;
  picker.title = title;
  picker.folder = folder;
  return host::pick_folder(MAIN_WINDOW, picker);
}

}  // namespace mirelpad::app
