#pragma once
// A scripted stand-in for the editor's control socket: answers each call from a function of the method and
// params, and keeps every request it got in order.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mrpad/app_client.hpp"

namespace mirelpad::mrpad::testing {

using Reply = std::expected<Json, ControlError>;
using Script = std::function<Reply(const std::string& method, const Json& params)>;

struct CallLog {
  std::vector<Json> requests;  // {"method": ..., "params": ...}
  std::vector<std::string> methods() const {
    std::vector<std::string> names;
    for (const auto& request : requests) names.push_back(request["method"].get<std::string>());
    return names;
  }
};

class ScriptedCaller final : public ControlCaller {
 public:
  ScriptedCaller(Script script, std::shared_ptr<CallLog> log) : script_(std::move(script)), log_(std::move(log)) {}
  Reply call(std::string_view method, const Json& params) override {
    log_->requests.push_back(Json{{"method", method}, {"params", params}});
    return script_(std::string(method), params);
  }

 private:
  Script script_;
  std::shared_ptr<CallLog> log_;
};

inline AppLink scripted_link(Script script, std::shared_ptr<CallLog> log, std::string working_folder = "/work") {
  AppLink link;
  link.working_folder = working_folder;
  link.caller = std::make_unique<ScriptedCaller>(std::move(script), std::move(log));
  return link;
}

inline Reply error_reply(std::string message, std::optional<std::string> code = std::nullopt) {
  return std::unexpected(ControlError{std::move(message), std::move(code)});
}

// An editor with one tab t1 at /work/a.md that is focused; every other call answers {"ok": true}.
inline Reply one_tab_editor(const std::string& method, const Json& params) {
  if (method == "resolveTab") {
    if (params.contains("tabId") && params["tabId"] != "t1")
      return Json{{"tabId", nullptr}, {"path", nullptr}, {"title", nullptr}};
    if (params.contains("path") && params["path"] != "/work/a.md")
      return Json{{"tabId", nullptr}, {"path", nullptr}, {"title", nullptr}};
    return Json{{"tabId", "t1"}, {"path", "/work/a.md"}, {"title", "a.md"}};
  }
  return nullptr;
}

}  // namespace mirelpad::mrpad::testing
