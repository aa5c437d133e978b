#include "core/control_client.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/json_wire.hpp"
#include "core/unicode_text.hpp"

namespace mirelpad::core {

std::string control_socket_name(const std::optional<std::string>& instance) {
  std::string name = "Mirelpad.Control." + platform::current_user_name();
  if (instance) name += "." + *instance;
  return name;
}

std::expected<std::string, std::string> control_socket_path(const std::optional<std::string>& instance) {
  auto folder = platform::user_socket_folder();
  if (!folder) return std::unexpected(folder.error());
  return *folder + "/" + control_socket_name(instance);
}

// The client sets no limit on the length of a reply line.
ControlClient::ControlClient(platform::LocalStream stream)
    : stream_(std::move(stream)),
      reader_([this](char* buffer, std::size_t size) { return stream_.read_some(buffer, size, read_deadline_); },
              std::numeric_limits<std::size_t>::max()) {}

ConnectOutcome connect_control_socket(const std::optional<std::string>& instance, std::chrono::milliseconds limit) {
  auto path = control_socket_path(instance);
  if (!path) return ConnectOutcome{ConnectOutcome::Kind::Failed, nullptr, path.error()};
  return connect_control_socket_at(*path, limit);
}

ConnectOutcome connect_control_socket_at(const std::string& path, std::chrono::milliseconds limit) {
  auto outcome = platform::connect_local_socket(path, std::chrono::steady_clock::now() + limit);
  if (std::holds_alternative<platform::NoListener>(outcome))
    return ConnectOutcome{ConnectOutcome::Kind::NoServer, nullptr, {}};
  if (auto* failure = std::get_if<platform::SocketFailure>(&outcome)) {
    return ConnectOutcome{ConnectOutcome::Kind::Failed, nullptr, failure->message};
  }
  auto& stream = std::get<platform::LocalStream>(outcome);
  auto peer = stream.peer();
  if (!peer) return ConnectOutcome{ConnectOutcome::Kind::Failed, nullptr, peer.error()};
  if (peer->uid != platform::current_uid()) {
    return ConnectOutcome{ConnectOutcome::Kind::Failed, nullptr, std::string(OTHER_USER_MESSAGE)};
  }
  return ConnectOutcome{ConnectOutcome::Kind::Connected, std::make_unique<ControlClient>(std::move(stream)), {}};
}

namespace {

CallOutcome failure(CallOutcome::Kind kind, std::string message) {
  CallOutcome outcome;
  outcome.kind = kind;
  outcome.message = std::move(message);
  return outcome;
}

CallOutcome read_reply(std::string_view line) {
  // A reply can hold a whole document: the wire reader takes it several times faster than the library's
  // parser.
  auto read = read_outside_json(trim_line_end(line));
  if (!read) return failure(CallOutcome::Kind::ReceiveFailure, read.error());
  ordered_json& reply = *read;
  if (reply.is_object()) {
    if (auto error = reply.find("error"); error != reply.end()) {
      CallOutcome outcome = failure(CallOutcome::Kind::AppError, "Unknown error.");
      if (error->is_object()) {
        if (auto message = error->find("message"); message != error->end() && message->is_string()) {
          outcome.message = message->get<std::string>();
        }
        if (auto code = error->find("code"); code != error->end() && code->is_string())
          outcome.code = code->get<std::string>();
      }
      return outcome;
    }
  }
  CallOutcome outcome;
  outcome.kind = CallOutcome::Kind::Result;
  if (reply.is_object()) {
    if (auto result = reply.find("result"); result != reply.end()) outcome.result = std::move(*result);
  }
  return outcome;
}

}  // namespace

constexpr auto REFUSAL_READ_LIMIT = std::chrono::milliseconds(200);

CallOutcome control_request(ControlClient& client, std::string_view method, const ordered_json& params,
                            std::optional<std::chrono::milliseconds> reply_limit) {
  // {"id", "method", "params"} written member by member: the same text as the compact request object, without
  // a copy of the parameters (an agent's set-text carries a whole document).
  std::string request = fmt::format("{{\"id\":{},\"method\":", ++client.counter_);
  append_json_string(request, method);
  request += ",\"params\":";
  append_wire_json(request, params);
  request += "}\n";
  // A peer that takes none of the request's bytes for the reply's limit fails the send the same way.
  const auto sent = client.stream_.write_all(request, reply_limit);
  client.read_deadline_.reset();
  if (reply_limit) client.read_deadline_ = std::chrono::steady_clock::now() + *reply_limit;
  // A server that turns the connection away (too many connections) writes its reply and closes at once,
  // so the request may find the socket closed: the reply waiting there still says why.
  if (!sent) client.read_deadline_ = std::chrono::steady_clock::now() + REFUSAL_READ_LIMIT;
  auto line = client.reader_.next();
  if (!sent && line.kind != LineReader::Kind::Line) return failure(CallOutcome::Kind::SendFailure, sent.error());
  switch (line.kind) {
    case LineReader::Kind::Failed: return failure(CallOutcome::Kind::ReceiveFailure, line.text);
    case LineReader::Kind::End:
    case LineReader::Kind::TooLong:
    case LineReader::Kind::Busy:  // only a reader with a shared budget drops lines so; this one has none
      return failure(CallOutcome::Kind::ReceiveFailure, std::string(CLOSED_CONNECTION_MESSAGE));
    case LineReader::Kind::Line: break;
  }
  if (!is_valid_utf8(line.text)) return failure(CallOutcome::Kind::ReceiveFailure, "The reply is not valid UTF-8.");
  return read_reply(line.text);
}

}  // namespace mirelpad::core
