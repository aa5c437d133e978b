#pragma once
// Percent-decoding of URI paths.
#include <string>
#include <string_view>

namespace mirelpad::app {

// Decodes every "%" followed by two hexadecimal digits into its byte; any other "%" stays as it is. The
// result is bytes, not checked for UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace mirelpad::app
