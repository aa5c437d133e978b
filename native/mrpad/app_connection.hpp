#pragma once
// The control connection to the running editor that every call of a companion run goes through: it is kept
// from call to call, repeated when the editor closed it, time-limited, and it starts the editor in the
// background when none answers.
#include <memory>
#include <optional>
#include <string>

#include "mrpad/app_client.hpp"

namespace mirelpad::mrpad {

std::unique_ptr<ControlCaller> connect_to_editor(std::string app_dir, std::optional<std::string> instance);

}  // namespace mirelpad::mrpad
