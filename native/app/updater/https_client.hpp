#pragma once
// HTTPS requests of the updater, on libcurl: HTTPS only (also after redirects), a 30 s limit on connecting
// and a 60 s limit on the wait for the next piece of an answer, none on the whole request.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace mirelpad::app {

struct HttpsOptions {
  std::optional<std::string> ca_file;  // PEM bundle of trusted authorities; the system's when absent
  std::string accept;                  // the Accept header, when not empty
  long connect_timeout_s = 30;
  long read_timeout_s = 60;
};

struct HttpsFailure {
  bool status = false;  // the server answered with a status that is not a success
  std::string text;
};

// Gets the body. on_piece, when given, learns each piece's size and the answer's length when it names one.
using PieceCallback = std::function<void(std::size_t piece, std::optional<std::uint64_t> length)>;
std::expected<std::string, HttpsFailure> https_get(const std::string& url, const HttpsOptions& options,
                                                   const PieceCallback& on_piece = {});

}  // namespace mirelpad::app
