// The page's commands and channels. A script in the main frame defines the page's invoke function and
// Channel over the with-reply script message handler; each call arrives here on the main thread, is checked
// to come from a page of the application's own origin, and goes to a built-in window command (when the
// capability grants it) or to the program's command handler. Channels deliver by evaluating a call of the
// page's delivery function.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "app/host/layer_state.hpp"
#include "core/json_wire.hpp"
#include "core/log.hpp"

namespace mirelpad::app::host {

struct CommandReply::State {
  WebKitScriptMessageReply* reply = nullptr;  // one reference, released on the main thread
  JSCContext* context = nullptr;              // makes the reply's value
  std::atomic<bool> answered = false;
};

namespace {

// A message this large carries a whole document's text; its handling leaves freed heap behind.
constexpr std::size_t LARGE_TEXT_BYTES = std::size_t{1} << 20;

constexpr std::string_view CHANNEL_PREFIX = "__CHANNEL__:";

// The layer's page script. It keeps its own reference to the message handler, so a page script that
// replaces window.webkit later cannot redirect the calls.
constexpr const char* LAYER_SCRIPT = R"JS((function () {
  "use strict";
  if (window.__MIRELPAD_LAYER__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.mirelpad;
  if (!handler) return;
  var channels = new Map();
  var nextId = 1;
  class Channel {
    constructor(onmessage) {
      Object.defineProperty(this, "id", { value: nextId++, enumerable: true });
      this.onmessage = typeof onmessage === "function" ? onmessage : function () {};
      channels.set(this.id, this);
    }
    toJSON() { return "__CHANNEL__:" + this.id; }
  }
  function invoke(command, args) {
    var text;
    try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { return Promise.reject(String(e)); }
    return handler.postMessage({ cmd: String(command), args: text });
  }
  function deliver(id, message) {
    var channel = channels.get(id);
    if (!channel) return;
    try { channel.onmessage(message); } catch (e) { console.error("[mirelpad] channel handler failed", e); }
  }
  // The marker key the layer sends behind the keys it has given the page (after_given_keys): once it
  // arrives every key before it has been handled. A key of no name and no place, with Ctrl, Alt and Shift
  // held, which the page could not act on anyway; nothing of the page sees it.
  function isMarker(event) {
    return event.key === "Unidentified" && event.code === "Unidentified" && event.ctrlKey && event.altKey &&
      event.shiftKey && !event.metaKey;
  }
  window.addEventListener("keydown", function (event) {
    if (!isMarker(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    invoke("layer_keys_taken", {}).catch(function () {});
  }, true);
  window.addEventListener("keyup", function (event) {
    if (!isMarker(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  }, true);
  Object.defineProperty(window, "__MIRELPAD_LAYER__", {
    value: Object.freeze({ invoke: invoke, Channel: Channel, deliver: deliver }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";

bool from_own_origin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  const std::string& origin = layer().context.app_origin;
  return text.starts_with(origin) && (text.size() == origin.size() || text[origin.size()] == '/');
}

bool granted(const std::string& window, std::string_view command) {
  const auto& ctx = layer().context;
  return std::ranges::find(ctx.capability_windows, window) != ctx.capability_windows.end() &&
         std::ranges::find(ctx.granted_commands, command) != ctx.granted_commands.end();
}

// The layer's own window commands that the capability may grant.
bool run_builtin(const WindowRecord& record, std::string_view command, CommandReply& reply) {
  if (command == "plugin:window|start_dragging") {
    // The same move as the page's own window command: with the button that is down now, and none once
    // the press has ended (a drag would then stick to the pointer) or on a display without a pointer.
    if (WindowHandle(record.label).begin_move_drag()) reply.resolve();
    else reply.reject("No mouse button is down to move the window with.");
    return true;
  }
  if (command == "plugin:window|internal_toggle_maximize") {
    if (WindowHandle(record.label).is_maximized()) gtk_window_unmaximize(record.window);
    else gtk_window_maximize(record.window);
    reply.resolve();
    return true;
  }
  return false;
}

void dispatch(const WindowRecord& record, PageCommand command, CommandReply reply) {
  if (command.name == KEYS_TAKEN_COMMAND) {
    if (WindowRecord* taken = find_window(record.label)) keys_taken(*taken);
    reply.resolve();
    return;
  }
  if (command.name.starts_with("plugin:")) {
    if (!granted(record.label, command.name) || !run_builtin(record, command.name, reply))
      reply.reject(command.name + " not allowed");
    return;
  }
  if (!layer().commands || !layer().commands(command, reply)) reply.reject("command " + command.name + " not found");
}

using GText = std::unique_ptr<char, decltype(&g_free)>;

// A string member of the page's call {cmd, args}, read as it is: the arguments are JSON text already and
// may hold a whole document, so the call is not turned into JSON a second time.
GText string_member(JSCValue* call, const char* name) {
  JSCValue* member = jsc_value_object_get_property(call, name);
  GText text(jsc_value_is_string(member) ? jsc_value_to_string(member) : nullptr, g_free);
  g_object_unref(member);
  return text;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw_reply, gpointer data) {
  auto state = std::make_shared<CommandReply::State>();
  state->reply = webkit_script_message_reply_ref(raw_reply);
  state->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  CommandReply reply(state);
  WindowRecord* record = find_window(static_cast<const char*>(data));
  // Only our own page speaks for the user: a window that shows anything else gets no command through.
  if (record == nullptr || !from_own_origin(record->view)) {
    core::log_warn(LOG_TARGET, "Web view: a page command from outside the application's page was refused.");
    reply.reject("the page may not call commands");
    return TRUE;
  }
  page_listens(*record);
  const bool is_call = jsc_value_is_object(value);
  const GText name = is_call ? string_member(value, "cmd") : GText(nullptr, g_free);
  const GText args = is_call ? string_member(value, "args") : GText(nullptr, g_free);
  trace_page_command(name ? core::wire_json(Json(name.get())) : "?");
  if (!name || !args) {
    reply.reject("malformed command");
    return TRUE;
  }
  if (strnlen(args.get(), LARGE_TEXT_BYTES) == LARGE_TEXT_BYTES) give_back_freed_heap_soon();
  PageCommand command{name.get(), core::read_wire_json(args.get()), record->label};
  if (!command.args.is_object()) {
    reply.reject(std::string(ARGUMENT_ERROR_PREFIX) + command.name + ": the arguments must be an object");
    return TRUE;
  }
  try {
    dispatch(*record, std::move(command), std::move(reply));
  } catch (const std::exception& error) {
    core::log_error(LOG_TARGET, "Web view: a page command failed: {}", error.what());
  }
  return TRUE;
}

void finish_reply(const std::shared_ptr<CommandReply::State>& state,
                  std::function<void(WebKitScriptMessageReply*, JSCContext*)> answer) {
  if (!state || state->answered.exchange(true)) return;
  post_to_main_thread([state, answer = std::move(answer)] {
    answer(state->reply, state->context);
    webkit_script_message_reply_unref(state->reply);
    g_object_unref(state->context);
    state->reply = nullptr;
    state->context = nullptr;
  });
}

// Built in one piece: the message may be a whole document's text.
// The layer's delivery, called with the message's text as an argument: the text is parsed as JSON, never
// compiled as script. A message compiled into a script of its own (a document's whole text, say) cost
// the web process the parse of a program that large, and the engine kept that program's source for a time.
constexpr std::string_view DELIVERY_FUNCTION =
    "window.__MIRELPAD_LAYER__&&window.__MIRELPAD_LAYER__.deliver(id,JSON.parse(message));";
// The same for a message whose "text" member comes apart, as a string argument of its own.
constexpr std::string_view DELIVERY_WITH_TEXT_FUNCTION =
    "const parsed=JSON.parse(message);parsed.text=text;"
    "window.__MIRELPAD_LAYER__&&window.__MIRELPAD_LAYER__.deliver(id,parsed);";

}  // namespace

void CommandReply::resolve(Json value) {
  finish_reply(state_, [value = std::move(value)](WebKitScriptMessageReply* reply, JSCContext* context) {
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    JSCValue* result = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
  });
}

void CommandReply::reject(std::string message) {
  finish_reply(state_, [message = std::move(message)](WebKitScriptMessageReply* reply, JSCContext*) {
    webkit_script_message_reply_return_error_message(reply, message.c_str());
  });
}

CommandReply::~CommandReply() {
  if (state_ && !state_->answered) reject("the command was not answered");
}

std::optional<Channel> channel_from_argument(const Json& argument, std::string window_label) {
  if (!argument.is_string()) return std::nullopt;
  const std::string& text = argument.get_ref<const std::string&>();
  if (!text.starts_with(CHANNEL_PREFIX)) return std::nullopt;
  std::uint64_t id = 0;
  const char* first = text.data() + CHANNEL_PREFIX.size();
  const char* last = text.data() + text.size();
  auto [end, error] = std::from_chars(first, last, id);
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  const WindowRecord* record = find_window(window_label);
  if (record == nullptr) return std::nullopt;
  return Channel(std::move(window_label), record->generation, id);
}

namespace {

using Held = std::shared_ptr<const std::string>;

// A string variant over the text as it is, trusted: the text was checked to be well-formed UTF-8 without
// a NUL before it was posted, and a copy with its UTF-8 check cost the main thread some 8 ms for a
// document of 5 MB.
GVariant* string_variant(const Held& text) {
  auto* held = new Held(text);
  return g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, text->c_str(), text->size() + 1, TRUE,
      [](gpointer data) { delete static_cast<Held*>(data); }, held);
}

// Calls the page's delivery function on the main thread, when the window still shows the page load the
// channel was made for. `arguments` are the function's arguments besides "id"; `body` reads them.
void call_delivery(const std::string& label, std::uint64_t generation, std::uint64_t id, std::string_view body,
                   const std::vector<std::pair<std::string, GVariant*>>& arguments) {
  const WindowRecord* record = find_window(label);
  if (record == nullptr || record->generation != generation) {
    for (const auto& [name, value] : arguments) g_variant_unref(g_variant_ref_sink(value));
    return;
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_double(static_cast<double>(id)));
  for (const auto& [name, value] : arguments) g_variant_builder_add(&builder, "{sv}", name.c_str(), value);
  // Held by a reference of our own and let go after the call: handed over floating, each message (a whole
  // document's text in an open) stayed in this process for good.
  GVariant* call_arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
  webkit_web_view_call_async_javascript_function(record->view, body.data(), static_cast<gssize>(body.size()),
                                                 call_arguments, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(call_arguments);
}

// The messages of one channel posted to the main thread one after the other. Each call of the page's
// delivery function is a message between the processes and a script the web process reads and runs, a
// task of its own there: at the start some fifteen messages come at once, and one by one they held the
// first frame back by several milliseconds. Those that wait together go in one call, in their order.
struct Waiting {
  Held json_text;
  Held text;  // the message's "text" member given apart, or none
};

struct Batch {
  std::string label;
  std::uint64_t generation = 0;
  std::uint64_t id = 0;
  std::vector<Waiting> messages;
};

// Main thread only.
std::vector<Batch> waiting_batches;
bool batches_flush_posted = false;

// The delivery of several messages: their JSON texts come as one array, the texts given apart as the
// arguments t0, t1, ... in the order of their messages.
std::string delivery_of_many(const std::vector<Waiting>& messages) {
  std::string body = "const list=JSON.parse(messages);";
  std::size_t given = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].text) body += "list[" + std::to_string(i) + "].text=t" + std::to_string(given++) + ";";
  }
  return body + "const layer=window.__MIRELPAD_LAYER__;if(layer)for(const one of list)layer.deliver(id,one);";
}

void deliver_batch(const Batch& batch) {
  const auto& messages = batch.messages;
  const bool large_text =
      std::ranges::any_of(messages, [](const Waiting& m) { return m.text && m.text->size() >= LARGE_TEXT_BYTES; });
  if (messages.size() == 1 && !messages.front().text) {
    call_delivery(batch.label, batch.generation, batch.id, DELIVERY_FUNCTION,
                  {{"message", string_variant(messages.front().json_text)}});
  } else if (messages.size() == 1) {
    call_delivery(
        batch.label, batch.generation, batch.id, DELIVERY_WITH_TEXT_FUNCTION,
        {{"message", string_variant(messages.front().json_text)}, {"text", string_variant(messages.front().text)}});
  } else {
    std::size_t size = 2;
    for (const auto& message : messages) size += message.json_text->size() + 1;
    auto list = std::make_shared<std::string>();
    list->reserve(size);
    list->push_back('[');
    std::vector<std::pair<std::string, GVariant*>> arguments{{"messages", nullptr}};
    for (const auto& message : messages) {
      if (list->size() > 1) list->push_back(',');
      list->append(*message.json_text);
      if (message.text)
        arguments.emplace_back("t" + std::to_string(arguments.size() - 1), string_variant(message.text));
    }
    list->push_back(']');
    arguments.front().second = string_variant(list);
    call_delivery(batch.label, batch.generation, batch.id, delivery_of_many(messages), arguments);
  }
  if (large_text) give_back_freed_heap_soon();
}

void flush_batches() {
  batches_flush_posted = false;
  std::vector<Batch> batches;
  batches.swap(waiting_batches);
  for (const auto& batch : batches) deliver_batch(batch);
}

// Queues one message for the next flush, which runs after the work posted before it. A large message
// without its text apart goes on alone (joining it would copy it), after what waits.
void deliver(const std::string& label, std::uint64_t generation, std::uint64_t id, Waiting message) {
  if (!message.text && message.json_text->size() >= LARGE_TEXT_BYTES) {
    flush_batches();
    deliver_batch({label, generation, id, {std::move(message)}});
    return;
  }
  if (waiting_batches.empty() || waiting_batches.back().label != label ||
      waiting_batches.back().generation != generation || waiting_batches.back().id != id) {
    waiting_batches.push_back({label, generation, id, {}});
  }
  waiting_batches.back().messages.push_back(std::move(message));
  if (batches_flush_posted) return;
  batches_flush_posted = true;
  post_to_main_thread(flush_batches);
}

}  // namespace

bool Channel::send(std::string_view json_text) const {
  // Only a JSON value may pass: the page parses it as one.
  if (!core::is_json_value(json_text)) return false;
  post_to_main_thread(
      [label = window_, generation = generation_, id = id_, json = std::make_shared<const std::string>(json_text)] {
        deliver(label, generation, id, {json, nullptr});
      });
  return true;
}

bool Channel::send_with_text(std::string_view json_text, std::string_view text) const {
  if (!core::is_json_value(json_text) || json_text.empty() || json_text.front() != '{') return false;
  if (text.find('\0') != std::string_view::npos ||
      !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return false;
  post_to_main_thread([label = window_, generation = generation_, id = id_,
                       json = std::make_shared<const std::string>(json_text),
                       apart = std::make_shared<const std::string>(text)] {
    deliver(label, generation, id, {json, apart});
  });
  return true;
}

void install_bridge(WebKitUserContentManager* manager, const std::string& label) {
  WebKitUserScript* script = webkit_user_script_new(LAYER_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect_data(
      manager, "script-message-with-reply-received::mirelpad", G_CALLBACK(on_message), g_strdup(label.c_str()),
      [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, MESSAGE_HANDLER, nullptr);
}

}  // namespace mirelpad::app::host
