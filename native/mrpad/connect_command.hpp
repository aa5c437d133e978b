#pragma once
// `mrpad connect`: installs, removes or prints the skill file for coding agents, or shows each agent's state.
// It works on files in the agent home only and never reaches the editor.
#include "mrpad/command_options.hpp"
#include "mrpad/text_out.hpp"

namespace mirelpad::mrpad {

CommandOutcome connect_command(const CommandOptions& options, TextOut& out);

}  // namespace mirelpad::mrpad
