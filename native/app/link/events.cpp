#include "app/link/events.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "app/assembly/app_context.hpp"
#include "app/assembly/setup_steps.hpp"
#include "app/integration/start_failure.hpp"
#include "app/integration/web_process_ends.hpp"
#include "app/link/dispatcher.hpp"
#include "app/link/local_file.hpp"
#include "app/shell/page_messages.hpp"
#include "app/shell/page_texts.hpp"
#include "app/shell/questions.hpp"
#include "app/shell/shell_exit.hpp"
#include "app/shell/shell_settings.hpp"
#include "app/shell/shell_state.hpp"
#include "app/shell/shell_tabs.hpp"
#include "core/json_wire.hpp"
#include "core/log.hpp"
#include "core/sync.hpp"
#include "platform/files.hpp"
#include "platform/locale.hpp"
#include "platform/theme.hpp"

namespace mirelpad::app {
namespace {

// How long a reloaded page waits for the texts the old page sent before it is shown its documents again.
constexpr std::chrono::milliseconds OLD_PAGE_TEXTS_WAIT{15000};

constexpr std::string_view TARGET = "mirelpad_lib";

// The layer's channel as the page link's end of it.
class LayerChannel final : public PageChannel {
 public:
  explicit LayerChannel(host::Channel channel) : channel_(std::move(channel)) {}
  bool send(std::string_view message) override { return channel_.send(message); }
  bool send_with_text(std::string_view message, std::string_view text) override {
    return channel_.send_with_text(message, text);
  }

 private:
  host::Channel channel_;
};

std::shared_ptr<EventTargets>& targets() {
  static std::shared_ptr<EventTargets> instance;
  return instance;
}

void editor_connect(const host::PageCommand& command, host::CommandReply& reply) {
  const auto channel = command.args.contains("channel")
                           ? host::channel_from_argument(command.args["channel"], command.window_label)
                           : std::nullopt;
  if (!channel) {
    reply.reject(std::string(host::ARGUMENT_ERROR_PREFIX) + "editor_connect: channel is missing or not a channel");
    return;
  }
  const auto t = targets();
  if (!t) {
    reply.reject(std::string(host::STATE_ERROR));
    return;
  }
  // From now on the log can say how this page's web process ends, should it end.
  follow_web_processes();
  if (t->shell->page_link->connect(std::make_shared<LayerChannel>(*channel)).reloaded) {
    // The page had been ready before: it reloaded and gets every document again. Its dialogs went with
    // the old page, so their questions are answered "cancel" and every tab can close again.
    ShellRef shell = t->shell;
    cancel_page_dialogs(*shell);
    // What the old page sent before it went (its last "changed", taken after its web process was killed)
    // is taken first, so that the new page is shown the text the shell holds last, never an older one that
    // its next edit would write over the newer.
    core::spawn_named_thread("mirelpad-reload", [shell] {
      if (!wait_for_text_order(OLD_PAGE_TEXTS_WAIT))
        core::log_warn("mirelpad_lib",
                       "Page: the old page's texts were not all taken within {} s; the documents "
                       "are shown again all the same.",
                       OLD_PAGE_TEXTS_WAIT.count() / 1000);
      show_and_present(*shell);
    });
  }
  reply.resolve();
}

// The message may come as a JSON object or as its JSON text. An object is taken over, not copied: it can
// hold a whole document.
std::optional<Json> message_argument(Json& args) {
  const auto raw = args.find("message");
  if (raw == args.end()) return std::nullopt;
  Json message = raw->is_string() ? core::read_wire_json(raw->get_ref<const std::string&>()) : std::move(*raw);
  if (!message.is_object()) return std::nullopt;
  return std::optional<Json>(std::move(message));
}

void editor_message(host::PageCommand& command, host::CommandReply& reply) {
  const auto t = targets();
  if (!t) {
    reply.reject(std::string(host::STATE_ERROR));
    return;
  }
  reply.resolve();
  auto message = message_argument(command.args);
  if (!message) return;
  ShellRef shell = t->shell;
  // A document's changes build on the ones before them, so they keep their order, in either form.
  const auto type = message->find("type");
  const bool text_change = type != message->end() && *type == "changed";
  auto task = [shell, message = std::move(*message)] { app::editor_message(shell, message); };
  if (!text_change || !in_text_order(task)) t->runtime->spawn(std::move(task));
}

}  // namespace

void set_event_targets(std::shared_ptr<EventTargets> value) { targets() = std::move(value); }

bool handle_invoke(host::PageCommand& command, host::CommandReply& reply) {
  if (command.name == "editor_connect") {
    editor_connect(command, reply);
    return true;
  }
  if (command.name == "editor_message") {
    editor_message(command, reply);
    return true;
  }
  return false;
}

void register_file_scheme(host::AppBuilder& builder) {
  builder.register_uri_scheme(std::string(FILE_SCHEME), file_scheme_handler);
}

void file_scheme_handler(host::SchemeRequest request, host::SchemeResponder responder) {
  const auto t = targets();
  auto work =
      std::make_shared<std::pair<host::SchemeRequest, host::SchemeResponder>>(std::move(request), std::move(responder));
  // A request the thread cannot take is answered by the responder going out of scope (500), so the page
  // never waits for an answer that will not come.
  core::spawn_named_thread("mirelpad-local-file", [t, work] {
    const auto paths = t ? open_tab_paths(*t->shell) : std::vector<std::string>{};
    const host::SchemeRequest& r = work->first;
    LocalFileResponse answer = serve_local_file({r.method, r.path, r.header("Range")}, paths);
    std::string type;
    for (const auto& [name, value] : answer.headers)
      if (name == "Content-Type") type = value;
    work->second.respond({answer.status, std::move(type), std::move(answer.headers), std::move(answer.body)});
  });
}

void track_window_placement(Shell& shell, const host::WindowHandle& window) {
  if (window.is_minimized()) return;
  const bool maximized = window.is_maximized();
  std::optional<std::pair<double, std::pair<std::pair<int, int>, std::pair<int, int>>>> measured;
  if (!maximized) {
    const auto scale = window.scale_factor();
    const auto position = window.outer_position();
    const auto size = window.inner_size();
    if (!scale || !position || !size || *scale <= 0) return;
    measured.emplace(*scale, std::pair{*position, *size});
  }
  {
    auto state = core::lock(shell.state);
    const std::optional<core::WindowPlacement> stored = state->settings.window;
    // Maximized keeps the last normal size, so a restore comes back to it.
    core::WindowPlacement placement = stored.value_or(core::WindowPlacement{});
    placement.maximized = maximized;
    if (measured) {
      const auto& [scale, where] = *measured;
      placement.left = where.first.first / scale;
      placement.top = where.first.second / scale;
      placement.width = where.second.first / scale;
      placement.height = where.second.second / scale;
    }
    if (stored && *stored == placement) return;
    // A narrower window, or a maximized one without a normal size yet, is not worth remembering.
    if (placement.width < MIN_WINDOW_WIDTH) return;
    state->settings.window = placement;
  }
  wake_settings_writer(shell);
}

std::vector<std::string> drop_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const std::string& path : paths) {
    auto info = platform::stat_path(path);  // a link counts as what it points to
    if (info && info->type != platform::FileType::Directory) files.push_back(path);
  }
  return files;
}

namespace {

Json drag_phase_message(std::string_view phase) { return Json{{"type", "fileDrag"}, {"phase", phase}}; }

void on_file_drag(const std::shared_ptr<EventTargets>& t, const host::FileDrag& drag) {
  Shell& shell = *t->shell;
  switch (drag.phase) {
    case host::FileDrag::Phase::Over: {
      Json message = drag_phase_message("over");
      message["x"] = number_json(drag.x);
      message["y"] = number_json(drag.y);
      shell.send(message);
      break;
    }
    case host::FileDrag::Phase::Leave: shell.send(drag_phase_message("leave")); break;
    case host::FileDrag::Phase::Drop: {
      std::vector<std::string> files = drop_paths(drag.paths);
      if (files.empty()) {
        // Only folders, or nothing readable: the drag ends and the window comes forward.
        shell.send(drag_phase_message("leave"));
        if (t->window) t->window->show_and_focus();
        break;
      }
      file_drag_event(t->shell, std::move(files), drag.x, drag.y);
      break;
    }
  }
}

// How many times in a row a page that ends its web process before it connects is loaded again: one that takes
// its web process down on every load would otherwise be loaded without end.
constexpr int PAGE_RELOADS_WITHOUT_CONNECT = 3;

// The page of a web process that ended (it crashed, or was killed) comes back in a new one; it connects
// again and gets every tab, with the texts the shell holds, as after any reload.
void page_process_ended(Shell& shell, const host::WindowHandle& window) {
  static std::optional<std::uint64_t> handshakes_at_reload;  // main thread only
  static int reloads_without_connect = 0;
  const std::uint64_t handshakes = shell.page_link->handshakes();
  reloads_without_connect = handshakes_at_reload == handshakes ? reloads_without_connect + 1 : 0;
  if (reloads_without_connect >= PAGE_RELOADS_WITHOUT_CONNECT) {
    core::log_error("mirelpad_lib",
                    "Web view: the page ended its web process {} times before it connected; it is "
                    "not loaded again.",
                    reloads_without_connect);
    return;
  }
  handshakes_at_reload = handshakes;
  core::log_info("mirelpad_lib", "Web view: the page is loaded again.");
  window.reload_page();
  follow_web_processes();
}

}  // namespace

void on_window_event(const host::WindowHandle& window, const host::WindowEvent& event) {
  const auto t = targets();
  if (!t) return;
  Shell& shell = *t->shell;
  switch (event.kind) {
    case host::WindowEventKind::Focused:
    case host::WindowEventKind::Unfocused:
      t->window->set_focused(event.kind == host::WindowEventKind::Focused);
      [[fallthrough]];
    case host::WindowEventKind::Resized: send_window_state(shell); [[fallthrough]];
    case host::WindowEventKind::Moved: track_window_placement(shell, window); break;
    case host::WindowEventKind::CloseRequested: {
      // The close is the program's to make: it ends through its exit path.
      if (event.prevent_close) *event.prevent_close = true;
      exit_async(t->shell);
      break;
    }
    case host::WindowEventKind::FileDrag:
      if (event.drag) on_file_drag(t, *event.drag);
      break;
    case host::WindowEventKind::WebProcessEnded:
      log_web_process_ends();
      // A page that never got through means the window could not get its web view: the start fails as
      // when the web view cannot be made.
      if (window.label() == "main" && !shell.page_link->was_ever_ready()) {
        const std::string language = core::lock(shell.state)->settings.language;
        report_start_failure(classify_start_failure(), "the web process ended before the page connected",
                             core::ui_language(language, platform::preferred_ui_language()), true);
      }
      page_process_ended(shell, window);
      break;
    case host::WindowEventKind::Destroyed:
    case host::WindowEventKind::ScaleFactorChanged: break;
  }
}

std::optional<std::string> desktop_accent_colour(std::optional<std::string> portal_colour) {
  if (portal_colour) return portal_colour;
  const std::optional<host::Rgba> colour = host::toolkit_selection_colour();
  if (!colour) return std::nullopt;
  const auto byte = [](double channel) { return static_cast<int>(std::lround(std::clamp(channel, 0.0, 1.0) * 255)); };
  return fmt::format("#{:02x}{:02x}{:02x}", byte(colour->red), byte(colour->green), byte(colour->blue));
}

void follow_desktop_accent(const ShellRef& shell) {
  // Set before the first burst, which carries it; no message of its own yet.
  *core::lock(shell->accent_colour) = desktop_accent_colour(platform::portal_accent_colour());  // leaf
  const std::weak_ptr<Shell> weak = shell;
  platform::watch_portal_accent_colour([weak](std::optional<std::string> colour) {
    if (const ShellRef held = weak.lock()) set_accent_colour(*held, desktop_accent_colour(std::move(colour)));
  });
  host::watch_toolkit_theme([weak] {
    if (const ShellRef held = weak.lock())
      set_accent_colour(*held, desktop_accent_colour(platform::portal_accent_colour()));
  });
}

void on_system_theme_changed(bool dark) {
  const auto t = targets();
  if (!t) return;
  // A change that moves the page's theme moves the window's colours with it.
  auto state = core::lock(t->shell->state);  // rank 2
  set_system_dark(*t->shell, *state, dark);
}

}  // namespace mirelpad::app
