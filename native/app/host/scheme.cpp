// Custom URI schemes: WebKit hands each request to the scheme's handler on the main thread; the handler
// answers through a responder from any thread, and the answer is finished on the main thread.
#include <libsoup/soup.h>

#include <atomic>

#include "app/host/layer_state.hpp"
#include "core/log.hpp"

namespace mirelpad::app::host {

struct SchemeResponder::State {
  WebKitURISchemeRequest* request = nullptr;  // one reference, released on the main thread
  std::atomic<bool> answered = false;
};

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  return true;
}

void finish(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  trace_scheme_answer(webkit_uri_scheme_request_get_uri(request), response);
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status),
                                        soup_status_get_phrase(static_cast<guint>(response.status)));
  if (!response.content_type.empty())
    webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    // The length comes from the body stream and the type from the response itself; a second copy of
    // either would only disagree.
    if (equal_ignoring_ascii_case(name, "Content-Length") || equal_ignoring_ascii_case(name, "Content-Type")) continue;
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

SchemeRequest read_request(WebKitURISchemeRequest* request) {
  SchemeRequest out;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method ? method : "GET";
  out.uri = webkit_uri_scheme_request_get_uri(request);
  // The decoded path would lose the difference between "/" and "%2F"; the handlers decode themselves.
  if (GUri* uri = g_uri_parse(out.uri.c_str(), G_URI_FLAGS_ENCODED, nullptr)) {
    out.path = g_uri_get_path(uri);
    g_uri_unref(uri);
  } else {
    out.path = webkit_uri_scheme_request_get_path(request);
  }
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          static_cast<Headers*>(data)->emplace_back(name, value);
        },
        &out.headers);
  }
  return out;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* handler = static_cast<const SchemeHandler*>(data);
  auto state = std::make_shared<SchemeResponder::State>();
  state->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  SchemeResponder responder(state);
  try {
    (*handler)(read_request(request), std::move(responder));
  } catch (const std::exception& error) {
    core::log_error(LOG_TARGET, "Web view: a scheme handler failed: {}", error.what());
  }
}

}  // namespace

std::optional<std::string> SchemeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equal_ignoring_ascii_case(key, name)) return value;
  return std::nullopt;
}

void SchemeResponder::respond(SchemeResponse response) {
  if (!state_ || state_->answered.exchange(true)) return;
  auto state = state_;
  post_to_main_thread([state, response = std::move(response)] {
    after_test_delay(webkit_uri_scheme_request_get_uri(state->request), [state, response] {
      finish(state->request, response);
      g_object_unref(state->request);
      state->request = nullptr;
    });
  });
}

SchemeResponder::~SchemeResponder() {
  if (state_ && !state_->answered) respond({500, "text/plain", {}, "Error"});
}

void register_schemes(WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const auto& [scheme, handler] : layer().schemes) {
    // The handler lives in the layer's state for the whole process.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                           const_cast<SchemeHandler*>(&handler), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
}

}  // namespace mirelpad::app::host
