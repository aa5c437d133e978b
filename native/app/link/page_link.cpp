#include "app/link/page_link.hpp"

#include <fmt/format.h>

#include "core/json_wire.hpp"
#include "core/log.hpp"
#include "core/unicode_text.hpp"

namespace mirelpad::app {
namespace {

constexpr std::string_view TARGET = "mirelpad_lib::page_link";
// How long past a request's deadline the page's word that it took the request may take to arrive.
constexpr std::chrono::milliseconds REQUEST_TAKEN_GRACE{500};

// A text from this size on goes to the page apart from the rest of its message.
constexpr std::size_t TEXT_APART_BYTES = 64 * 1024;

std::string compact(const Json& message) { return core::wire_json(message); }

// The message's text when it goes apart: a whole document's text inside the message's JSON would be
// escaped here and parsed again in the page, and the page's engine would keep the message's JSON, as long
// as the text, among its old objects until its next full collection. A text the page could not take as a
// string of its own (ill-formed UTF-8, a NUL) stays in the JSON, which replaces and escapes them.
const std::string* text_apart(const Json& message) {
  if (!message.is_object()) return nullptr;
  const auto found = message.find("text");
  if (found == message.end() || !found->is_string()) return nullptr;
  const auto& text = found->get_ref<const std::string&>();
  if (text.size() < TEXT_APART_BYTES || text.find('\0') != std::string::npos || !core::is_valid_utf8(text))
    return nullptr;
  return &text;
}

}  // namespace

PageLink::WrittenMessage PageLink::written(const Json& message) {
  const std::string* text = text_apart(message);
  if (text == nullptr) return {compact(message), std::nullopt};
  Json rest = Json::object();
  for (auto member = message.begin(); member != message.end(); ++member) {
    if (member.key() != "text") rest[member.key()] = member.value();
  }
  return {compact(rest), *text};
}

bool PageLink::hand_on(PageChannel& channel, const WrittenMessage& message) {
  return message.text ? channel.send_with_text(message.json, *message.text) : channel.send(message.json);
}

bool PageChannel::send_with_text(std::string_view message, std::string_view text) {
  Json whole = core::read_wire_json(message);
  whole["text"] = std::string(text);
  return send(compact(whole));
}

void PageLink::send_to_page(const Json& message) {
  // Written out before the lock: a document's whole text takes milliseconds, and a message that waits
  // for the page is then ready when it connects.
  WrittenMessage out = written(message);
  auto state = core::lock(state_);
  // The message is handed on under the lock, so messages reach the page in the order they were sent.
  if (state->connected && state->channel && hand_on(*state->channel, out)) return;
  state->outbox.push_back(std::move(out));
}

bool PageLink::flush(core::Guard<State>& state) {
  const bool was_ready = state->was_ready;
  state->connected = true;
  state->was_ready = true;
  ++state->handshakes;
  std::vector<WrittenMessage> taken = std::move(state->outbox);
  state->outbox.clear();
  // After a reload the page gets the whole state again, so what waited in between is not sent twice.
  if (!was_ready) {
    for (const WrittenMessage& message : taken) hand_on(*state->channel, message);
  }
  connected_changed_.notify_all();
  return was_ready;
}

HandshakeOutcome PageLink::connect(std::shared_ptr<PageChannel> channel) {
  auto state = core::lock(state_);
  state->channel = std::move(channel);
  state->connected = false;
  if (state->ready_before_connect) {
    state->ready_before_connect = false;
    state->connect_waiting = false;
    return {true, flush(state)};
  }
  state->connect_waiting = true;
  return {};
}

HandshakeOutcome PageLink::ready() {
  auto state = core::lock(state_);
  if (state->connect_waiting) {
    state->connect_waiting = false;
    return {true, flush(state)};
  }
  state->ready_before_connect = true;
  state->connected = false;
  core::log_warn(TARGET, "The page sent ready before its connect. The Shell waits for the connect.");
  return {};
}

bool PageLink::is_connected() { return core::lock(state_)->connected; }

bool PageLink::was_ever_ready() { return core::lock(state_)->was_ready; }

std::uint64_t PageLink::handshakes() { return core::lock(state_)->handshakes; }

bool PageLink::wait_for_page_connect(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto state = core::lock(state_);
  return state.wait_until(connected_changed_, deadline, [](const State& s) { return s.connected; });
}

std::size_t PageLink::outbox_size() { return core::lock(state_)->outbox.size(); }

core::ApiResult<Json> PageLink::request_page(std::string_view op, std::string_view doc_id, std::optional<Json> args,
                                             std::chrono::milliseconds timeout) {
  const std::string id = fmt::format("r{}", next_request_.fetch_add(1) + 1);
  core::lock(state_)->pending.emplace(id, PendingRequest{});
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto page_deadline = std::chrono::duration_cast<std::chrono::milliseconds>(
      (std::chrono::system_clock::now() + timeout).time_since_epoch());
  Json message = Json::object();
  message["type"] = "request";
  message["reqId"] = id;
  message["op"] = op;
  message["docId"] = doc_id;
  message["args"] = args && args->is_object() ? std::move(*args) : Json::object();
  message["deadline"] = page_deadline.count();
  send_to_page(message);

  PendingRequest outcome;
  {
    auto state = core::lock(state_);
    auto& slot = state->pending.at(id);  // only this call erases it
    const auto answered = [&slot](const State&) { return slot.answer.has_value(); };
    if (!state.wait_until(requests_changed_, deadline, answered)) {
      // The page may have taken the request just before the deadline: the word of it may still be on its way.
      state.wait_until(requests_changed_, deadline + REQUEST_TAKEN_GRACE,
                       [&slot](const State&) { return slot.answer || slot.taken; });
      if (slot.taken) state.wait_until(requests_changed_, deadline + timeout, answered);
    }
    outcome = std::move(slot);
    state->pending.erase(id);
  }
  if (!outcome.answer) {
    const auto seconds = std::chrono::duration<double>(timeout).count();
    if (outcome.taken) {
      return std::unexpected(core::ApiError::of_kind(
          core::ApiErrorKind::EditorTimeout,
          fmt::format("The editor began \"{}\" but did not finish it within {} s. It may still take effect.", op,
                      2 * seconds)));
    }
    return std::unexpected(core::ApiError::of_kind(
        core::ApiErrorKind::EditorTimeout, fmt::format("The editor did not answer \"{}\" within {} s.", op, seconds)));
  }
  if (!*outcome.answer) return std::unexpected(core::ApiError::plain(std::move(outcome.answer->error())));
  return std::move(**outcome.answer);
}

std::expected<Json, std::string> response_answer(const Json& message) {
  if (auto error = message.find("error"); error != message.end() && !error->is_null()) {
    if (error->is_string()) return std::unexpected(error->get<std::string>());
    if (error->is_object()) {
      if (auto text = error->find("message"); text != error->end() && text->is_string()) {
        return std::unexpected(text->get<std::string>());
      }
    }
    return std::unexpected(compact(*error));
  }
  auto result = message.find("result");
  return result == message.end() ? Json(nullptr) : *result;
}

namespace {

std::string request_id(const Json& message) {
  auto id_member = message.find("reqId");
  const Json id_value = id_member == message.end() ? Json(nullptr) : *id_member;
  return id_value.is_string() ? id_value.get<std::string>() : compact(id_value);
}

}  // namespace

void PageLink::complete_page_request(const Json& message) {
  const std::string id = request_id(message);
  {
    auto state = core::lock(state_);
    auto found = state->pending.find(id);
    // A second answer to the same request is ignored.
    if (found == state->pending.end() || found->second.answer) return;
    found->second.answer = response_answer(message);
  }
  requests_changed_.notify_all();
}

void PageLink::note_request_taken(const Json& message) {
  const std::string id = request_id(message);
  bool run = false;
  {
    auto state = core::lock(state_);
    auto found = state->pending.find(id);
    // A request the shell stopped waiting for has been answered "did not answer": it must never run.
    if (found != state->pending.end() && !found->second.answer) {
      found->second.taken = true;
      run = true;
    }
  }
  if (run) requests_changed_.notify_all();
  Json go = Json::object();
  go["type"] = "requestGo";
  go["reqId"] = id;
  go["run"] = run;
  send_to_page(go);
}

}  // namespace mirelpad::app
