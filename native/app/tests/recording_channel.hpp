/*
 * Stands in for the page behind a PageLink: each accepted message is parsed and appended under a
 * lock, since tests send and read from different threads. Readers work on a copy of the list, so
 * their loops hold no lock.
 */
#pragma once
// The page's end of the channel for tests: records every message that reaches the page.
#include <string>
#include <vector>

#include "app/link/page_link.hpp"

namespace mirelpad::app::testing_support {

class RecordingChannel : public PageChannel {
 public:
  bool send(std::string_view message) override {
    auto guard = core::lock(received_);
    if (refuse) return false;
    guard->push_back(Json::parse(message));
    return true;
  }
  std::vector<Json> messages() { return *core::lock(received_); }
  std::vector<Json> of_type(std::string_view type) {
    std::vector<Json> out;
    for (const Json& m : messages()) {
      if (m.value("type", "") == type) out.push_back(m);
    }
    return out;
  }
  std::vector<std::string> types() {
    std::vector<std::string> out;
    for (const Json& m : messages()) out.push_back(m.value("type", ""));
    return out;
  }
  void clear() { core::lock(received_)->clear(); }
  // While true, send reports failure and records nothing, as a page that is gone would.
  bool refuse = false;

 private:
  core::Mutex<std::vector<Json>> received_;
};

}  // namespace mirelpad::app::testing_support
