#pragma once
// Following a link clicked in a note: a web address goes to the default browser, a file opens as a tab
// (a missing wiki note is created, but only inside the note's own folder), a heading is scrolled to.
// Nothing is reported back to the page; what cannot be followed is logged.
#include <optional>
#include <string>

#include "app/shell/shell.hpp"

namespace mirelpad::app {

void open_link(const ShellRef& shell, const std::optional<std::string>& doc_id, const std::string& kind,
               const std::string& target);

}  // namespace mirelpad::app
