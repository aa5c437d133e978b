#include "app/events.hpp"

#include "app/app_context.hpp"
#include "app/local_file.hpp"
#include "core/log.hpp"
#include "core/sync.hpp"

namespace mirelpad::app {
namespace {

constexpr std::string_view TARGET = "mirelpad_lib";

// The layer's channel as the page link's end of it.
class LayerChannel final : public PageChannel {
 public:
  explicit LayerChannel(host::Channel channel) : channel_(std::move(channel)) {}
  bool send(std::string_view message) override { return channel_.send(message); }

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
  if (t->page_link->connect(std::make_shared<LayerChannel>(*channel)).reloaded)
    core::log_info(TARGET, "The page reconnected after a reload.");
  reply.resolve();
}

// The message may come as a JSON object or as its JSON text.
std::optional<Json> message_argument(const Json& args) {
  if (!args.contains("message")) return std::nullopt;
  const Json& raw = args["message"];
  Json message = raw.is_string() ? Json::parse(raw.get<std::string>(), nullptr, false) : raw;
  if (!message.is_object()) return std::nullopt;
  return message;
}

void editor_message(const host::PageCommand& command, host::CommandReply& reply) {
  const auto t = targets();
  if (!t) {
    reply.reject(std::string(host::STATE_ERROR));
    return;
  }
  reply.resolve();
  const auto message = message_argument(command.args);
  if (!message || !(*message)["type"].is_string()) return;
  const std::string& type = (*message)["type"].get_ref<const std::string&>();
  if (type == "ready") {
    if (t->page_link->ready().reloaded) core::log_info(TARGET, "The page is ready again after a reload.");
  }
  // Kinds the program does not handle yet are dropped, as every unknown kind is.
}

}  // namespace

void set_event_targets(std::shared_ptr<EventTargets> value) { targets() = std::move(value); }

bool handle_invoke(const host::PageCommand& command, host::CommandReply& reply) {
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
  auto work = std::make_shared<std::pair<host::SchemeRequest, host::SchemeResponder>>(std::move(request), std::move(responder));
  // A request the thread cannot take is answered by the responder going out of scope (500), so the page
  // never waits for an answer that will not come.
  core::spawn_named_thread("mirelpad-local-file", [t, work] {
    const auto paths = t && t->open_tab_paths ? t->open_tab_paths() : std::vector<std::string>{};
    const host::SchemeRequest& r = work->first;
    LocalFileResponse answer = serve_local_file({r.method, r.path, r.header("Range")}, paths);
    std::string type;
    for (const auto& [name, value] : answer.headers)
      if (name == "Content-Type") type = value;
    work->second.respond({answer.status, std::move(type), std::move(answer.headers), std::move(answer.body)});
  });
}

void on_window_event(const host::WindowHandle&, const host::WindowEvent& event) {
  const auto t = targets();
  if (!t) return;
  if (event.kind == host::WindowEventKind::CloseRequested) {
    // The close is the program's to make: it ends through its exit path.
    if (event.prevent_close) *event.prevent_close = true;
    t->app.exit(0);
  }
}

}  // namespace mirelpad::app
