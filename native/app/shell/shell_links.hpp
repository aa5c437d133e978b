#pragma once
// Following a link clicked in a note: a web address goes to the default browser, a file opens as a tab
// (a missing wiki note is created, but only inside the note's own folder), a heading is scrolled to.
// What cannot be followed is logged, and its reason, in the interface language, goes back to the caller
// for the page to show; the page also asks which of a note's file links name no file.
#include <optional>
#include <string>
#include <vector>

#include "app/shell/shell.hpp"

namespace mirelpad::app {

// Follows the link; the reason it could not be followed, for the user, or none when it was.
std::optional<std::string> open_link(const ShellRef& shell, const std::optional<std::string>& doc_id,
                                     const std::string& kind, const std::string& target);

struct MissingLink {
  std::string target;  // as written
  std::string reason;  // for the user
};

// Of the note's file links (the targets as written), those whose file does not exist.
std::vector<MissingLink> missing_link_targets(const ShellRef& shell, const std::optional<std::string>& doc_id,
                                              const std::vector<std::string>& targets);

}  // namespace mirelpad::app
