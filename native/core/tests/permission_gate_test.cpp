/*
 * Pins down which agent permissions a control request needs and how a refusal reads. The tests
 * climb three layers: permissions_for_request turns a method and its JSON parameters into an
 * ordered list of ids, check_request_permissions puts those ids to a predicate and gives back a
 * refusal or nothing, and answer_control_line with control_permission_gate turns a refusal into a
 * reply line. The predicates are lambdas or a handler's permitted, so no settings file is needed.
 * Order matters in all three layers, because the first needed id that is off supplies the action
 * and the message.
 */
#include "core/permission_gate.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/agent_permissions.hpp"
#include "core/control_server.hpp"

namespace mirelpad::core {
namespace {

using Json = nlohmann::ordered_json;
using Ids = std::vector<std::string>;

// params is raw JSON text, parsed for each case. ids is compared as a vector, so a wrong order or
// a repeated id fails just as a missing one does.
struct NeedCase {
  const char* method;
  const char* params;
  Ids ids;
};

TEST(PermissionGate, EachRequestNeedsItsPermissionsInOrder) {
  // A key counts by being present: "place":null still adds arrange, and it comes before open. An
  // editor op that is missing or not a string needs nothing, while an update that is empty or
  // names an unknown setting still needs set. In the long update, name gives theme, contentWidth
  // gives width, mode adds nothing new, then keymap, language as set, and zoom, so each id is
  // listed once, at its first use.
  const NeedCase cases[] = {
      {"ping", "{}", {}},
      {"resolveTab", R"({"path":"/a"})", {}},
      {"debug", "{}", {}},
      {"open", R"({"paths":["/a"]})", {"open"}},
      {"open", R"({"paths":["/a"],"place":null})", {"arrange", "open"}},
      {"new", "{}", {"new"}},
      {"listTabs", "{}", {"tabs"}},
      {"focusTab", "{}", {"focus"}},
      {"closeTab", "{}", {"close"}},
      {"save", "{}", {"save"}},
      {"editor", R"({"op":"read"})", {"read"}},
      {"editor", R"({"op":"outline"})", {"outline"}},
      {"editor", R"({"op":"getSelection"})", {"selection"}},
      {"editor", R"({"op":"replace"})", {"replace"}},
      {"editor", R"({"op":"insert"})", {"insert"}},
      {"editor", R"({"op":"setText"})", {"setText"}},
      {"editor", R"({"op":"scrollTo"})", {"scroll"}},
      {"editor", R"({"op":"setSelection"})", {"select"}},
      {"editor", R"({"op":"flush"})", {}},
      {"editor", R"({"op":7})", {}},
      {"editor", "{}", {}},
      {"setTheme", "{}", {"theme"}},
      {"window", "{}", {"window"}},
      {"setContentWidth", "{}", {"width"}},
      {"getSettings", "{}", {"settings"}},
      {"updateSettings", "{}", {"set"}},
      {"updateSettings", R"({"zoom":1.2,"showLogo":false})", {"zoom", "set"}},
      {"updateSettings",
       R"({"name":"moos","contentWidth":500,"mode":"dark","keymap":{},"language":"de","zoom":1})",
       {"theme", "width", "keymap", "set", "zoom"}},
      {"updateSettings", R"({"noSuchSetting":1})", {"set"}},
      {"rename", "{}", {"rename"}},
      {"setViewMode", "{}", {"mode"}},
  };
  for (const NeedCase& c : cases) {
    // ordered_json keeps the keys as written, and the expected ids of an update follow that order.
    // The library's default json type sorts keys, which would put showLogo before zoom and so set
    // before zoom.
    EXPECT_EQ(permissions_for_request(c.method, Json::parse(c.params)), c.ids) << c.method << " " << c.params;
  }
}

// A permission set: every id is on except those named.
auto all_but(std::set<std::string> off) {
  // The closure owns the set, so it stays valid after all_but returns. The id is copied into a
  // string because a std::set with the default comparison cannot look up a string_view.
  return [off = std::move(off)](std::string_view id) { return !off.contains(std::string(id)); };
}

TEST(PermissionGate, TheFirstPermissionOffRefusesWithItsCommandWord) {
  struct Case {
    const char* method;
    const char* params;
    std::set<std::string> off;
    const char* action;
    const char* message;
  };
  // The action keeps the permission id while the message quotes the command word: setText becomes
  // 'set-text' and arrange becomes 'open --right'. With both open and arrange off, arrange refuses
  // because it is needed first. keymap has a sentence of its own in place of the common one.
  const Case cases[] = {
      {"open",
       R"({"paths":["/a"]})",
       {"open"},
       "open",
       "'open' is turned off in Mirelpad Settings, Agent permissions. Ask the user to turn it on."},
      {"open",
       R"({"paths":["/a"],"place":{}})",
       {"open", "arrange"},
       "arrange",
       "'open --right' is turned off in Mirelpad Settings, Agent permissions. Ask the user to turn it on."},
      {"editor",
       R"({"op":"setText"})",
       {"setText"},
       "setText",
       "'set-text' is turned off in Mirelpad Settings, Agent permissions. Ask the user to turn it on."},
      {"updateSettings",
       R"({"zoom":1.2,"showLogo":false})",
       {"set", "zoom"},
       "zoom",
       "'zoom' is turned off in Mirelpad Settings, Agent permissions. Ask the user to turn it on."},
      {"updateSettings",
       R"({"agentPermissions":{}})",
       {"set"},
       "set",
       "'set' is turned off in Mirelpad Settings, Agent permissions. Ask the user to turn it on."},
      {"updateSettings",
       R"({"keymap":{"closeTab":"ctrl+alt+w"}})",
       {"keymap"},
       "keymap",
       "Only the user can change keyboard shortcuts while the Agent permission for them is off. Ask the user to "
       "change them in Mirelpad Settings, Shortcuts, or to turn on the permission in Settings, Agent permissions."},
  };
  for (const Case& c : cases) {
    // false marks a request from outside the editor, so the exemption for open and window cannot
    // hide an expected refusal.
    auto refusal = check_request_permissions(c.method, Json::parse(c.params), false, all_but(c.off));
    // ASSERT, not EXPECT, because the lines below dereference the optional; a failure here ends
    // the test and leaves the remaining cases unrun.
    ASSERT_TRUE(refusal.has_value()) << c.method << " " << c.params;
    EXPECT_EQ(refusal->action, std::optional<std::string>(c.action));
    EXPECT_EQ(refusal->error.kind, ApiErrorKind::PermissionDenied);
    EXPECT_EQ(refusal->error.message, c.message);
  }
}

TEST(PermissionGate, OnlyOpenAndWindowFromTheEditorItselfSkipTheGate) {
  // Denies every id, so a request gets through only by the exemption or by needing no permission
  // at all.
  auto nothing = [](std::string_view) { return false; };
  EXPECT_FALSE(check_request_permissions("open", Json::parse(R"({"paths":["/a"],"place":{}})"), true, nothing));
  EXPECT_FALSE(check_request_permissions("window", Json::parse(R"({"action":"activate"})"), true, nothing));
  EXPECT_TRUE(check_request_permissions("open", Json::parse(R"({"paths":["/a"]})"), false, nothing));
  // Coming from the editor itself is not enough: listTabs is still refused.
  EXPECT_TRUE(check_request_permissions("listTabs", Json::object(), true, nothing));
  // These pass without the exemption because their list of ids is empty, as does the flush op
  // below.
  for (const char* method : {"ping", "resolveTab", "debug"}) {
    EXPECT_FALSE(check_request_permissions(method, Json::object(), false, nothing)) << method;
  }
  EXPECT_FALSE(check_request_permissions("editor", Json::parse(R"({"op":"flush"})"), false, nothing));
}

TEST(PermissionGate, UserOnlyRulesFollowThePermissionsInTheirOrder) {
  const std::string agents =
      "Only the user can change what agents may do. Ask the user to open Mirelpad Settings, Agent permissions.";
  const std::string updates =
      "Only the user can change how Mirelpad updates. Ask the user to open Mirelpad Settings, Updates.";
  const std::string highlight =
      "Only the user can turn off the highlight of agent changes. Ask the user to open Mirelpad Settings, Appearance, "
      "Advanced.";
  struct Case {
    const char* params;
    std::optional<std::string> message;
  };
  // The rules rank agentPermissions, then updateMode, then flashSeconds, whatever the order of the
  // keys: the second case writes flashSeconds first and still gets the agents message.
  // agentPermissions counts even when null. flashSeconds is refused for any numeric zero,
  // including -0.0, but not for the string "0".
  const Case cases[] = {
      {R"({"agentPermissions":null})", agents},
      {R"({"flashSeconds":0,"updateMode":"manual","agentPermissions":{}})", agents},
      {R"({"flashSeconds":0,"updateMode":"manual"})", updates},
      {R"({"flashSeconds":0})", highlight},
      {R"({"flashSeconds":-0.0})", highlight},
      {R"({"flashSeconds":0.0})", highlight},
      {R"({"flashSeconds":2})", std::nullopt},
      {R"({"flashSeconds":"0"})", std::nullopt},
      {R"({"zoom":1.5})", std::nullopt},
  };
  // With every permission on, a refusal can come only from a user-only rule.
  auto everything = [](std::string_view) { return true; };
  auto nothing = [](std::string_view) { return false; };
  for (const Case& c : cases) {
    auto refusal = check_request_permissions("updateSettings", Json::parse(c.params), false, everything);
    if (!c.message) {
      EXPECT_FALSE(refusal.has_value()) << c.params;
      continue;
    }
    ASSERT_TRUE(refusal.has_value()) << c.params;
    EXPECT_EQ(refusal->error, ApiError::plain(*c.message)) << c.params;
    // No action is named, since the refusal stands even with every permission on.
    EXPECT_EQ(refusal->action, std::nullopt);
    // With every permission off the permission it needs is named first.
    auto refused_first = check_request_permissions("updateSettings", Json::parse(c.params), false, nothing);
    ASSERT_TRUE(refused_first.has_value()) << c.params;
    EXPECT_EQ(refused_first->error.kind, core::ApiErrorKind::PermissionDenied)
        << c.params << " with every permission off";
  }
}

TEST(PermissionGate, AFreshSettingsFileRefusesOnlyKeymapChanges) {
  // nullopt stands for settings that hold no permission choices, so each id falls back to its
  // default: zoom and replace are on, keymap is off.
  auto fresh = [](std::string_view id) { return agent_permission_on(std::nullopt, id); };
  EXPECT_FALSE(check_request_permissions("updateSettings", Json::parse(R"({"zoom":1.1})"), false, fresh));
  EXPECT_FALSE(check_request_permissions("editor", Json::parse(R"({"op":"replace"})"), false, fresh));
  // An empty keymap object is refused too; the key alone asks for the permission.
  auto refusal = check_request_permissions("updateSettings", Json::parse(R"({"keymap":{}})"), false, fresh);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->action, std::optional<std::string>("keymap"));
}

// Stands in for the editor behind the server: permitted supplies the gate's answers, and runs
// shows whether a request got as far as execute.
class SwitchHandler : public ControlHandler {
 public:
  ApiResult<Json> execute(ControlMethod, const Json&) override {
    ++runs;
    return Json{{"ok", true}};
  }
  bool permitted(std::string_view id) override { return id != "replace"; }
  int runs = 0;
};

TEST(PermissionGate, TheServerRepliesWithTheCodeAndActionAndRunsNothing) {
  SwitchHandler handler;
  const std::string refused = answer_control_line(R"({"id":4,"method":"editor","params":{"op":"replace"}})", false,
                                                  handler, control_permission_gate);
  // The whole line is compared, so the key order, the echoed id and the closing newline are part
  // of what clients can rely on.
  EXPECT_EQ(
      refused,
      R"({"id":4,"error":{"message":"'replace' is turned off in Mirelpad Settings, Agent permissions. Ask the user )"
      R"(to turn it on.","code":"permissionDenied","action":"replace"}})"
      "\n");
  EXPECT_EQ(handler.runs, 0);
  // The same handler serves both requests, so runs going from 0 to 1 shows that only the permitted
  // one was executed.
  const std::string passed = answer_control_line(R"({"id":5,"method":"editor","params":{"op":"read"}})", false, handler,
                                                 control_permission_gate);
  EXPECT_EQ(passed, "{\"id\":5,\"result\":{\"ok\":true}}\n");
  EXPECT_EQ(handler.runs, 1);
}

}  // namespace
}  // namespace mirelpad::core
