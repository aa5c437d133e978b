#pragma once
// The page's end for tests that need answers: records what reaches the page and answers each "request"
// with what the responder gives, from a thread of its own, the way the page's "response" arrives while
// the shell waits. Other messages go to an optional handler, also on a thread of its own, so that a test
// can answer a "dialog" the way the page does.
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/link/page_link.hpp"
#include "core/sync.hpp"

namespace mirelpad::app::testing_support {

class FakePage : public PageChannel {
 public:
  using Responder = std::function<std::optional<Json>(const Json& request)>;
  explicit FakePage(std::shared_ptr<PageLink> link) : link_(std::move(link)) {}
  ~FakePage() override {
    for (auto& thread : *core::lock(threads_)) thread.join();
  }
  bool send(std::string_view text) override {
    Json message = Json::parse(text);
    core::lock(messages_)->push_back(message);
    if (message.value("type", "") == "request") {
      core::lock(requests_)->push_back(message);
      if (auto answer = responder(message)) {
        core::lock(threads_)->emplace_back([link = link_, reply = *answer] { link->complete_page_request(reply); });
      }
    } else if (on_message) {
      core::lock(threads_)->emplace_back([handler = on_message, message] { handler(message); });
    }
    return true;
  }
  std::vector<Json> requests() { return *core::lock(requests_); }
  std::vector<Json> of_type(std::string_view type) {
    std::vector<Json> out;
    for (const Json& m : *core::lock(messages_)) {
      if (m.value("type", "") == type) out.push_back(m);
    }
    return out;
  }
  Responder responder = [](const Json&) { return std::nullopt; };
  std::function<void(const Json&)> on_message;

 private:
  std::shared_ptr<PageLink> link_;
  core::Mutex<std::vector<Json>> requests_;
  core::Mutex<std::vector<Json>> messages_;
  core::Mutex<std::vector<std::thread>> threads_;
};

// The page answers "flush" with ok and "read" with the text given.
inline FakePage::Responder page_holding(std::string text) {
  return [text](const Json& request) -> std::optional<Json> {
    Json result = request["op"] == "read" ? Json{{"text", text}} : Json{{"ok", true}};
    return Json{{"type", "response"}, {"reqId", request["reqId"]}, {"result", result}};
  };
}

}  // namespace mirelpad::app::testing_support
