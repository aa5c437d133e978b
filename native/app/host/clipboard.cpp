// Reading the clipboard for the page: its text and its HTML, both asked for without blocking the main loop.
#include <memory>

#include "app/host/layer_state.hpp"

namespace mirelpad::app::host {
namespace {

// Lives on the heap, shared by the text and the HTML callback, which may come in either order.
// `waiting` goes 2, 1, 0, and the callback that brings it to 0 also deletes the object.
struct PendingRead {
  std::function<void(ClipboardText)> done;
  ClipboardText read;
  int waiting = 2;

  // Moves the result out, so it may call `done` once only. It leaves the deleting to the callback,
  // which still reads `waiting` afterwards.
  void one_arrived() {
    if (--waiting == 0) done(std::move(read));
  }
};

// Browsers put HTML on the clipboard as UTF-8, some as UTF-16 with a byte-order mark.
std::string html_as_utf8(const guchar* data, gint length) {
  // The mark is skipped before converting, or it would stay in the text: FF FE 3C 00 gives "<". A
  // failed conversion gives an empty string.
  if (length >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    gsize written = 0;
    gchar* converted = g_convert(reinterpret_cast<const gchar*>(data + 2), length - 2, "UTF-8", "UTF-16LE", nullptr,
                                 &written, nullptr);
    std::string text = converted ? std::string(converted, written) : std::string();
    g_free(converted);
    return text;
  }
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

}  // namespace

void read_clipboard(std::function<void(ClipboardText)> done) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  auto* pending = new PendingRead{std::move(done), {}, 2};
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        auto* read = static_cast<PendingRead*>(data);
        // Null means no text could be had; the answer still counts, or `done` would never run.
        if (text != nullptr) read->read.text = text;
        read->one_arrived();
        if (read->waiting == 0) delete read;
      },
      pending);
  gtk_clipboard_request_contents(
      clipboard, gdk_atom_intern_static_string("text/html"),
      [](GtkClipboard*, GtkSelectionData* selection, gpointer data) {
        auto* read = static_cast<PendingRead*>(data);
        // GTK reports a failed request as a negative length, so that and empty data both leave
        // `html` untouched.
        const gint length = selection ? gtk_selection_data_get_length(selection) : -1;
        if (length > 0) {
          std::string html = html_as_utf8(gtk_selection_data_get_data(selection), length);
          // Bytes that are not valid UTF-8 are dropped here, and the text is still delivered.
          if (g_utf8_validate(html.data(), static_cast<gssize>(html.size()), nullptr)) {
            read->read.html = std::move(html);
          }
        }
        read->one_arrived();
        if (read->waiting == 0) delete read;
      },
      pending);
}

}  // namespace mirelpad::app::host
