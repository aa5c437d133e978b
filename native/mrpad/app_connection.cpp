#include "mrpad/app_connection.hpp"

namespace mirelpad::mrpad {
namespace {

// Until the control socket client exists, every call reports that the editor cannot be reached.
class UnreachableEditor final : public ControlCaller {
 public:
  std::expected<Json, ControlError> call(std::string_view, const Json&) override {
    return std::unexpected(ControlError{"mrpad cannot reach Mirelpad yet: this build has no control socket client.", std::nullopt});
  }
};

}  // namespace

std::unique_ptr<ControlCaller> connect_to_editor(std::string, std::optional<std::string>) {
  return std::make_unique<UnreachableEditor>();
}

}  // namespace mirelpad::mrpad
