#include "app/updater/https_client.hpp"

#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace mirelpad::app {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  std::string body;
  const PieceCallback* on_piece = nullptr;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  transfer->body.append(data, bytes);
  if (transfer->on_piece && *transfer->on_piece) {
    curl_off_t length = -1;
    std::optional<std::uint64_t> known;
    if (curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      known = static_cast<std::uint64_t>(length);
    }
    (*transfer->on_piece)(bytes, known);
  }
  return bytes;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::expected<std::string, HttpsFailure> https_get(const std::string& url, const HttpsOptions& options,
                                                   const PieceCallback& on_piece) {
  if (!url.starts_with("https://")) return std::unexpected(HttpsFailure{false, fmt::format("Not an HTTPS address: {}", url)});
  global_init();
  Transfer transfer;
  transfer.curl = curl_easy_init();
  if (!transfer.curl) return std::unexpected(HttpsFailure{false, "The HTTP client cannot start."});
  transfer.on_piece = &on_piece;
  CURL* curl = transfer.curl;
  curl_slist* headers = nullptr;
  if (!options.accept.empty()) headers = curl_slist_append(headers, ("Accept: " + options.accept).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  // No data for the read limit counts as a stalled answer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.read_timeout_s);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mirelpad-Updater");
  if (options.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file->c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK) return std::unexpected(HttpsFailure{false, curl_easy_strerror(result)});
  if (status < 200 || status > 299) {
    return std::unexpected(HttpsFailure{true, fmt::format("Download request failed with status: {}", status)});
  }
  return std::move(transfer.body);
}

}  // namespace mirelpad::app
