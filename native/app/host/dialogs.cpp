/*
 * Shows message boxes and file pickers and hands the user's answer back as an ordinary return
 * value. The public functions, save the one for use before the start, post the building of the box
 * to the main thread and block the calling thread on a future. The box's "response" handler later
 * fulfils the matching promise and then disposes of the box. They must therefore be called from a
 * worker: the main thread would wait for a response that only its own event loop can deliver.
 */
#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "app/host/layer.hpp"
#include "app/host/layer_state.hpp"

namespace mirelpad::app::host {
namespace {

// Looked up when the box is built, so a window that has gone by then gives null and a box without
// a parent.
GtkWindow* parent_window(const std::string& window_label) {
  const WindowRecord* record = find_window(window_label);
  return record ? record->window : nullptr;
}

// Runs `show` on the main thread and waits for the answer it gives to the promise. None of the boxes or
// pickers is modal for the event loop: the editor goes on drawing while the worker waits.
template <typename T, typename Show>
T on_main_thread_and_wait(Show show) {
  // Shared, because the posted task ends as soon as the box is on the screen, while the answer
  // comes in a later turn of the main loop.
  auto answer = std::make_shared<std::promise<T>>();
  auto done = answer->get_future();
  post_to_main_thread([answer, show = std::move(show)]() mutable { show(answer); });
  return done.get();
}

// Connects a "response" handler that owns a copy of the shared promise until the signal is disconnected.
template <typename T, typename Instance, typename Handler>
void on_response(Instance* instance, std::shared_ptr<std::promise<T>> answer, Handler handler) {
  // The handler may destroy the instance it was called for: GLib keeps the closure referenced
  // during the call, so this data, and the promise in it, last until the handler returns.
  struct Data {
    std::shared_ptr<std::promise<T>> answer;
    Handler handler;
  };
  g_signal_connect_data(
      instance, "response", G_CALLBACK(+[](Instance* self, gint response, gpointer data) {
        auto* d = static_cast<Data*>(data);
        d->handler(self, response, *d->answer);
      }),
      new Data{std::move(answer), std::move(handler)},
      +[](gpointer data, GClosure*) { delete static_cast<Data*>(data); }, GConnectFlags(0));
}

GtkWidget* message_dialog(const std::string& window_label, GtkMessageType type, GtkButtonsType buttons,
                          const std::string& title, const std::string& text) {
  // The text goes in as an argument to "%s", so a percent sign in it, as in a file name, is shown
  // and not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent_window(window_label), GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons,
                                             "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  return dialog;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& row : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, row.name.c_str());
    for (const std::string& extension : row.extensions) {
      // GTK's patterns match case-sensitively; the file types ignore ASCII case, so each letter matches both.
      std::string pattern = "*";
      // The extension "*" leaves the pattern at "*", which also matches names without a dot.
      if (extension != "*") {
        pattern += ".";
        for (char c : extension) {
          const char lower = static_cast<char>(g_ascii_tolower(c));
          const char upper = static_cast<char>(g_ascii_toupper(c));
          // "mp3" becomes "*.[mM][pP]3": a character with no other case goes in bare.
          pattern += lower == upper ? std::string(1, c) : std::string{'[', lower, upper, ']'};
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// The list and the strings in it belong to the caller, so both are freed once copied. The paths
// are in GLib's file name encoding, which need not be UTF-8.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = files; item; item = item->next) {
    paths.emplace_back(static_cast<const char*>(item->data));
  }
  g_slist_free_full(files, g_free);
  return paths;
}

// Shows a native picker and gives the chosen paths (empty when cancelled) to the promise.
void run_picker(const std::string& window_label, const FilePicker& picker, GtkFileChooserAction action,
                const char* accept, std::shared_ptr<std::promise<std::vector<std::string>>> answer) {
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(picker.title.c_str(), parent_window(window_label), action, accept, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  // Modal here keeps input from the parent window while the picker is open; it runs no nested
  // loop, so this call returns at once.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  add_filters(chooser, picker.filters);
  if (picker.folder) gtk_file_chooser_set_current_folder(chooser, picker.folder->c_str());
  // `multiple` counts for opening only; saving and choosing a folder yield one path at most, which
  // is why `first` loses nothing there.
  if (action == GTK_FILE_CHOOSER_ACTION_OPEN) gtk_file_chooser_set_select_multiple(chooser, picker.multiple);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    // The picker itself asks before an existing file is chosen, so a path comes back only after
    // the user has agreed to replace it.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, picker.name.c_str());
  }
  // Whatever is not an accept, closing the picker included, counts as cancelled. The paths are
  // read before the unref, since the native picker is owned by this code and that reference is
  // what keeps it alive until the response.
  on_response(native, std::move(answer),
              [](GtkFileChooserNative* self, gint response, std::promise<std::vector<std::string>>& promise) {
                promise.set_value(response == GTK_RESPONSE_ACCEPT ? chosen_paths(GTK_FILE_CHOOSER(self))
                                                                  : std::vector<std::string>{});
                g_object_unref(self);
              });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// The strings are copied into the task, but `accept` stays a bare pointer, so it must outlive the
// picker's creation; the callers pass literals.
std::vector<std::string> pick(const std::string& window_label, const FilePicker& picker, GtkFileChooserAction action,
                              const char* accept) {
  return on_main_thread_and_wait<std::vector<std::string>>(
      [window_label, picker, action, accept](std::shared_ptr<std::promise<std::vector<std::string>>> answer) {
        run_picker(window_label, picker, action, accept, std::move(answer));
      });
}

// Turns the empty list of a cancelled picker into no value.
std::optional<std::string> first(std::vector<std::string> paths) {
  if (paths.empty()) return std::nullopt;
  return std::move(paths.front());
}

}  // namespace

void show_message_box(const std::string& window_label, const std::string& title, const std::string& text) {
  on_main_thread_and_wait<bool>([window_label, title, text](std::shared_ptr<std::promise<bool>> answer) {
    GtkWidget* dialog = message_dialog(window_label, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, title, text);
    // Every response, the OK button or closing the box, ends the wait; the `true` carries no
    // meaning of its own.
    on_response(GTK_DIALOG(dialog), std::move(answer), [](GtkDialog* box, gint, std::promise<bool>& promise) {
      promise.set_value(true);
      gtk_widget_destroy(GTK_WIDGET(box));
    });
    gtk_widget_show(dialog);
  });
}

std::optional<std::size_t> show_question_box(const std::string& window_label, const std::string& title,
                                             const std::string& text, const std::vector<std::string>& buttons) {
  using Answer = std::optional<std::size_t>;
  return on_main_thread_and_wait<Answer>(
      [window_label, title, text, buttons](std::shared_ptr<std::promise<Answer>> answer) {
        GtkWidget* dialog = message_dialog(window_label, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, title, text);
        for (std::size_t i = 0; i < buttons.size(); ++i) {
          // The button's index serves as its response id, so with three buttons the second answers
          // 1. GTK's own ids are negative and cannot collide with these.
          gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<gint>(i));
        }
        // Enter picks the first button unless the focus is on another, so the order of `buttons`
        // matters.
        if (!buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
        on_response(GTK_DIALOG(dialog), std::move(answer),
                    [](GtkDialog* box, gint response, std::promise<Answer>& promise) {
                      // Closing the box without a button gives GTK_RESPONSE_DELETE_EVENT, which is
                      // -4, and so no value.
                      promise.set_value(response >= 0 ? Answer(static_cast<std::size_t>(response)) : std::nullopt);
                      gtk_widget_destroy(GTK_WIDGET(box));
                    });
        gtk_widget_show(dialog);
      });
}

std::vector<std::string> pick_files_to_open(const std::string& window_label, const FilePicker& picker) {
  return pick(window_label, picker, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
}

std::optional<std::string> pick_file_to_save(const std::string& window_label, const FilePicker& picker) {
  return first(pick(window_label, picker, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save"));
}

std::optional<std::string> pick_folder(const std::string& window_label, const FilePicker& picker) {
  return first(pick(window_label, picker, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select"));
}

bool show_message_before_start(const std::string& title, const std::string& text) {
  // Unlike `gtk_init`, this returns false when no display can be opened instead of ending the
  // program, so the caller learns that nothing was shown. The box is then shown directly on the
  // calling thread, with no posting and no promise.
  if (!gtk_init_check(nullptr, nullptr)) return false;
  return show_start_failure_box(title, text);
}

}  // namespace mirelpad::app::host
