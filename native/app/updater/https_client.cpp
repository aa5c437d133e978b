/*
 * Fetches one address into memory through a libcurl that is loaded at run time. https_get takes
 * the shared function table from curl_library, sets up an easy handle of its own and runs the
 * transfer, during which on_data collects the body and reports each piece. Failures of the
 * transfer and answers with a status outside 200 to 299 both come back as HttpsFailure, whose flag
 * tells them apart. The handle and the header list belong to one call and are freed before its
 * outcome is judged.
 */
#include "app/updater/https_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include "platform/shared_library.hpp"

namespace mirelpad::app {
namespace {

// libcurl is opened at the first request, not linked: with what it brings (two TLS libraries, LDAP,
// SSH, Kerberos) it adds some 15 ms to every start of the program, before its window, for a request
// that most starts never make.
struct Curl {
  // decltype takes each type from the curl header, so calls through the table are checked against
  // the real signatures. Nothing checks that the name looked up in load_curl belongs to the member
  // it fills.
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  // This function is variadic, so arguments are not converted for it: numeric options have to be
  // passed as long, which is why the code writes 1L and HttpsOptions keeps its limits as long.
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

template <class Function>
bool take(platform::SharedLibrary library, const char* name, Function& into) {
  // The symbol comes without a type and gets that of the member it is stored in. A missing one
  // leaves null there, and the false result ends the && chain in load_curl.
  into = reinterpret_cast<Function>(platform::library_symbol(library, name));
  return into != nullptr;
}

std::expected<Curl, std::string> load_curl() {
  // Both builds of libcurl 7 and 8 (OpenSSL, GnuTLS) keep this interface under the same version.
  auto library = platform::open_shared_library({"libcurl.so.4", "libcurl-gnutls.so.4"});
  if (!library) return std::unexpected(library.error());
  Curl curl;
  const bool complete =
      take(*library, "curl_global_init", curl.global_init) && take(*library, "curl_easy_init", curl.easy_init) &&
      take(*library, "curl_easy_setopt", curl.easy_setopt) && take(*library, "curl_easy_perform", curl.easy_perform) &&
      take(*library, "curl_easy_getinfo", curl.easy_getinfo) &&
      take(*library, "curl_easy_cleanup", curl.easy_cleanup) &&
      take(*library, "curl_easy_strerror", curl.easy_strerror) &&
      take(*library, "curl_slist_append", curl.slist_append) &&
      take(*library, "curl_slist_free_all", curl.slist_free_all);
  if (!complete) return std::unexpected(std::string("libcurl lacks a function the updater calls"));
  // Has to succeed before the first easy handle is made. It runs once, because curl_library calls
  // load_curl only for its static value.
  if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::unexpected(std::string("libcurl does not start"));
  return curl;
}

// Loaded once, by the first caller; later callers wait for it and share the result.
const std::expected<Curl, std::string>& curl_library() {
  // A failure is kept too: if the library was not found at the first request, later requests get
  // the same error until the program restarts.
  static const std::expected<Curl, std::string> loaded = load_curl();
  return loaded;
}

// What on_data needs during one transfer. It lives on the stack of https_get, which does not
// return before easy_perform has, so the pointers stay valid for every callback.
struct Transfer {
  const Curl* api = nullptr;
  CURL* curl = nullptr;
  std::string body;
  const PieceCallback* on_piece = nullptr;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  transfer->body.append(data, bytes);
  // The default callback is an empty std::function, and calling that would throw, so the pointer
  // alone is not enough to test.
  if (transfer->on_piece && *transfer->on_piece) {
    // libcurl reports -1 when the answer names no length; known then stays empty instead of
    // becoming a huge unsigned number.
    curl_off_t length = -1;
    std::optional<std::uint64_t> known;
    if (transfer->api->easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      known = static_cast<std::uint64_t>(length);
    }
    (*transfer->on_piece)(bytes, known);
  }
  // Any other count would tell libcurl that the data could not be written, and it would end the
  // transfer with an error.
  return bytes;
}

}  // namespace

std::expected<std::string, HttpsFailure> https_get(const std::string& url, const HttpsOptions& options,
                                                   const PieceCallback& on_piece) {
  if (!url.starts_with("https://"))
    return std::unexpected(HttpsFailure{false, fmt::format("Not an HTTPS address: {}", url)});
  const auto& loaded = curl_library();
  if (!loaded) return std::unexpected(HttpsFailure{false, "The HTTP client cannot start: " + loaded.error()});
  const Curl& api = *loaded;
  Transfer transfer;
  transfer.api = &api;
  transfer.curl = api.easy_init();
  if (!transfer.curl) return std::unexpected(HttpsFailure{false, "The HTTP client cannot start."});
  transfer.on_piece = &on_piece;
  CURL* curl = transfer.curl;
  curl_slist* headers = nullptr;
  // libcurl copies the text into the list, so the temporary string may go. The list itself is not
  // copied by the option below and must live until easy_perform returns.
  if (!options.accept.empty()) headers = api.slist_append(headers, ("Accept: " + options.accept).c_str());
  api.easy_setopt(curl, CURLOPT_URL, url.c_str());
  api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for its timeouts, which would not suit a program with several
  // threads.
  api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  // No data for the read limit counts as a stalled answer.
  api.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // The transfer fails once it has stayed below 1 byte per second for this long. A slow download
  // that keeps moving is not cut off, however long it takes.
  api.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.read_timeout_s);
  api.easy_setopt(curl, CURLOPT_USERAGENT, "Mirelpad-Updater");
  if (options.ca_file) api.easy_setopt(curl, CURLOPT_CAINFO, options.ca_file->c_str());
  if (headers) api.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  api.easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  const CURLcode result = api.easy_perform(curl);
  long status = 0;
  // Must be read before easy_cleanup frees the handle. The status stays 0 when no answer came, but
  // then result already reports the failure.
  api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  api.slist_free_all(headers);
  api.easy_cleanup(curl);
  if (result != CURLE_OK) return std::unexpected(HttpsFailure{false, api.easy_strerror(result)});
  if (status < 200 || status > 299) {
    return std::unexpected(HttpsFailure{true, fmt::format("Download request failed with status: {}", status)});
  }
  // The body is a member, which a return does not move by itself; without std::move the whole
  // download would be copied.
  return std::move(transfer.body);
}

}  // namespace mirelpad::app
