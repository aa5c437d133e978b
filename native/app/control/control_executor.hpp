#pragma once
// The executor of the control methods: reads and checks a method's parameters, finds the tab, runs the
// shell operation and builds the result or the error. Agents reach it through the control socket (after
// the permission gate), the page through five of its shell calls (without the gate), so that the user's
// own actions and an agent's requests behave the same.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/shell.hpp"
#include "core/api_error.hpp"
#include "core/control_protocol.hpp"

namespace mirelpad::app {

// How long an editor operation waits: first for the page to connect, then for its answer.
struct EditorWaits {
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds answer{10'000};
};

core::ApiResult<nlohmann::ordered_json> execute_control_method(const ShellRef& shell, core::ControlMethod method,
                                                               const nlohmann::ordered_json& params,
                                                               const EditorWaits& waits = {});

// The answer to "ping": the protocol version, the editor's process id, the content width (null for the full
// width) and the shell's word.
nlohmann::ordered_json ping_result(std::uint32_t pid, std::optional<double> content_width);

// The control server's handler: runs the executor, and answers permissions from the current settings.
class ShellControlHandler : public core::ControlHandler {
 public:
  explicit ShellControlHandler(ShellRef shell) : shell_(std::move(shell)) {}
  core::ApiResult<nlohmann::ordered_json> execute(core::ControlMethod method,
                                                  const nlohmann::ordered_json& params) override;
  // A second start's "open": every file that opens gets its tab, and the person who started it sees why any
  // other did not, in this window.
  core::ApiResult<nlohmann::ordered_json> execute_for_second_start(core::ControlMethod method,
                                                                   const nlohmann::ordered_json& params) override;
  bool permitted(std::string_view permission) override;

 private:
  ShellRef shell_;
};

// Tab parameter readers (a required "tabId" is read by tab_id_param, app/shell/tab_param.hpp).
core::ApiResult<std::string> tab_param_or_active(Shell& shell, const nlohmann::ordered_json& params);
core::ApiResult<std::string> set_text_target_tab(Shell& shell, const nlohmann::ordered_json& params);
core::ApiResult<nlohmann::ordered_json> tab_info_by_id(Shell& shell, std::string_view tab_id);

// Parameter readers.
core::ApiResult<std::vector<std::string>> parse_paths_param(const nlohmann::ordered_json& params);
core::ApiResult<std::optional<std::string>> parse_view_mode_param(const nlohmann::ordered_json& params);

struct FocusFront {
  bool focus = false;
  bool front = false;
};
FocusFront focus_front_params(const nlohmann::ordered_json& params);

// "show, activate, minimize, maximize, or restore".
std::string window_action_list();

// Where opened files go: beside the target tab, or into its pane for side "with" (no side).
struct PlaceRequest {
  std::string target_tab;
  std::optional<core::PaneSide> side;
};
// None when params has no "place" (or it is null). The placement is tried on a copy of the layout first.
core::ApiResult<std::optional<PlaceRequest>> parse_place_param(Shell& shell, const nlohmann::ordered_json& params,
                                                               const std::vector<std::string>& paths);

}  // namespace mirelpad::app
