#pragma once
// The desktop's URI parser (RFC 3986): the parts of an absolute URI and the text it writes back, with the
// scheme in lower case, dot segments removed and a scheme's default port dropped. Web addresses (http and
// https) also need a host, which is written in lower case as browsers do.
#include <optional>
#include <string>
#include <string_view>

namespace mirelpad::platform {

struct ParsedUri {
  std::string scheme;               // lower case
  std::optional<std::string> host;  // absent without an authority ("mailto:a@b")
  std::string path;                 // percent-encoded as in the text
  std::string text;                 // the whole URI as the parser writes it back
};

// None when the text is no absolute URI (no scheme, a bad percent-escape, a bad port, a web address
// without a host or with blanks or control characters in it, ...).
std::optional<ParsedUri> parse_uri(std::string_view text);

}  // namespace mirelpad::platform
