#pragma once
// The shell's one link to the editor page. Messages sent before the page has connected, or while it
// reloads, wait in an outbox and are delivered in order after the handshake (the page's channel and its
// "ready", in either order). The link also carries the shell's requests to a document view with a
// time-out per call, and wakes threads that wait for the page.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_error.hpp"
#include "core/sync.hpp"

namespace mirelpad::app {

using Json = nlohmann::ordered_json;

// The page's end of the message channel, as the web-view layer gives it on connect. `send` hands one
// compact JSON message to the page without waiting for the page; false means it could not be handed on.
class PageChannel {
 public:
  virtual ~PageChannel() = default;
  virtual bool send(std::string_view message) = 0;
  // The same with the message's "text" member given apart, `message` being the rest: a channel that can
  // hand a long text to the page as a string of its own, unescaped, overrides this; by default the text
  // goes back into the message.
  virtual bool send_with_text(std::string_view message, std::string_view text);
};

// What a handshake step found: `reloaded` means the page had completed a handshake before, so the
// documents must be presented again (the queued messages were dropped).
struct HandshakeOutcome {
  bool flushed = false;
  bool reloaded = false;
};

class PageLink {
 public:
  // Never blocks on the page: without a connected channel, or when the send fails, the message waits.
  void send_to_page(const Json& message);

  // The page handed over its channel (the page command editor_connect).
  HandshakeOutcome connect(std::shared_ptr<PageChannel> channel);
  // The page said "ready".
  HandshakeOutcome ready();

  bool is_connected();
  // Whether the page has completed a handshake at least once.
  bool was_ever_ready();
  // How many handshakes the page has completed: one more after each reload that got through.
  std::uint64_t handshakes();
  // True as soon as the page is connected; false when the time passes first.
  bool wait_for_page_connect(std::chrono::milliseconds timeout);

  // Sends {"type":"request", reqId, op, docId, args, deadline} and waits for the page's "response". The page
  // takes a request only until its deadline (the wall-clock time in ms since 1970 when the timeout ends): it
  // says "requestTaken" and runs it once the shell answers "requestGo" with run true. A request whose word
  // has not come by then (and by a moment more, for that word on its way) fails with editorTimeout, and a
  // word that comes later is answered run false, so it never runs, however late the page hears of it; a
  // taken one is waited for the same time again, and fails after that with an error that says it may still
  // take effect.
  core::ApiResult<Json> request_page(std::string_view op, std::string_view doc_id, std::optional<Json> args,
                                     std::chrono::milliseconds timeout);
  // The page's "response": hands the answer to the waiting request; an unknown id is ignored.
  void complete_page_request(const Json& message);
  // The page's "requestTaken": answers "requestGo" {reqId, run}: run true while the request is still waited
  // for, and then it counts as taken; false for one the shell gave up on or never sent.
  void note_request_taken(const Json& message);

  // Messages waiting for the page (for tests and diagnostics).
  std::size_t outbox_size();

 private:
  using Answer = std::expected<Json, std::string>;

  // A message written out as the channel takes it: compact JSON, and the "text" member apart when it
  // goes apart (see page_link.cpp).
  struct WrittenMessage {
    std::string json;
    std::optional<std::string> text;
  };

  struct PendingRequest {
    std::optional<Answer> answer;
    bool taken = false;  // the page has begun to run it
  };

  struct State {
    std::shared_ptr<PageChannel> channel;
    std::vector<WrittenMessage> outbox;
    bool connected = false;
    bool was_ready = false;
    std::uint64_t handshakes = 0;
    bool connect_waiting = false;
    bool ready_before_connect = false;
    std::map<std::string, PendingRequest> pending;
  };

  static WrittenMessage written(const Json& message);
  static bool hand_on(PageChannel& channel, const WrittenMessage& message);
  // Called with the lock held; delivers or drops the outbox and wakes every waiter.
  bool flush(core::Guard<State>& state);

  core::Mutex<State> state_;  // rank: innermost of the shell's locks (after the document write and state locks)
  std::condition_variable connected_changed_;
  std::condition_variable requests_changed_;  // a pending request was taken or answered
  std::atomic<std::uint64_t> next_request_{0};
};

// The answer of a "response" message: its `result`, or the error text its `error` gives.
std::expected<Json, std::string> response_answer(const Json& message);

}  // namespace mirelpad::app
