#pragma once
// What a command line asks for once parsed, and how a command ends: the types every command shares.
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mirelpad::mrpad {

struct CommandOptions {
  std::optional<long long> line;
  std::vector<std::string> agents;
  std::optional<std::string> mode;
  std::optional<std::string> place_side;
  std::string place_tab;
  std::optional<std::string> file, old_file, new_file, at, heading;
  bool json = false, create = false, front = false, version = false, help = false, all = false, remove = false,
       print = false;
  std::optional<bool> focus;
  std::vector<std::string> words;
};

struct UsageError {
  std::string text;
  std::string command = {};  // when set, the command's usage lines follow the text
};
struct Failure {
  std::string text;
};
struct Exit {
  int code = 0;
};
using CommandOutcome = std::variant<UsageError, Failure, Exit>;

}  // namespace mirelpad::mrpad
