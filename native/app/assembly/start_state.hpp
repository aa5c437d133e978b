#pragma once
// What the program entry learns before the application is assembled, handed to setup as one record.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirelpad::core {
class ControlListener;
}

namespace mirelpad::app {

class FirstScreenSlot;

struct StartState {
  // Absolute, normalised paths of the files named on the command line, in command-line order.
  std::vector<std::string> files;
  std::optional<std::string> instance;
  // The listening control socket of the first instance; setup takes it to start the control server last.
  // Empty when this process runs without a control channel.
  std::shared_ptr<core::ControlListener> control_listener;
  bool owns_control_pipe = false;
  // Where setup leaves the first screen's copy for the entry document (app/shell/first_screen.hpp).
  std::shared_ptr<FirstScreenSlot> first_screen;
};

}  // namespace mirelpad::app
