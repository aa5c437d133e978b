/*
 * Parses an absolute URI with GLib and returns its parts with a normalised text. Other schemes are
 * written back straight from the first parse, while http and https addresses have their host
 * checked, lowered and built into a second GUri.
 */
#include "platform/uri.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace mirelpad::platform {
namespace {

using UriHandle = std::unique_ptr<GUri, decltype(&g_uri_unref)>;

// ENCODED keeps percent-escapes as written, so that a decoded "/" or "?" cannot change the URI's parts.
constexpr auto kFlags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

bool usable_web_host(std::string_view host) {
  return !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be -61 and pass for a control
    // character; the cast keeps it at 195.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

// Changes A to Z only, whatever the locale, so bytes of multi-byte characters stay intact.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string written(GUri* uri) {
  // g_uri_to_string returns a new string that the caller must free.
  std::unique_ptr<char, decltype(&g_free)> text(g_uri_to_string(uri), &g_free);
  return text ? std::string(text.get()) : std::string();
}

}  // namespace

std::optional<ParsedUri> parse_uri(std::string_view text) {
  const std::string owned(text);
  GError* error = nullptr;
  UriHandle uri(g_uri_parse(owned.c_str(), kFlags, &error), &g_uri_unref);
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  ParsedUri parsed;
  parsed.scheme = g_uri_get_scheme(uri.get());
  if (const char* host = g_uri_get_host(uri.get())) parsed.host = std::string(host);
  parsed.path = g_uri_get_path(uri.get());
  if (!is_web_scheme(parsed.scheme)) {
    parsed.text = written(uri.get());
    return parsed;
  }
  if (!parsed.host || !usable_web_host(*parsed.host)) return std::nullopt;
  parsed.host = lower_ascii(*parsed.host);
  UriHandle lowered(g_uri_build(kFlags, parsed.scheme.c_str(), g_uri_get_userinfo(uri.get()), parsed.host->c_str(),
                                g_uri_get_port(uri.get()), g_uri_get_path(uri.get()), g_uri_get_query(uri.get()),
                                g_uri_get_fragment(uri.get())),
                    &g_uri_unref);
  parsed.text = written(lowered.get());
  return parsed;
}

}  // namespace mirelpad::platform
