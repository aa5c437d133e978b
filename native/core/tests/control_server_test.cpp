// The control socket end to end inside one process: a real listener, real clients, and for the checks on
// other users a child process that drops to the user "nobody" (only when the tests run as root).
#include "core/control_server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/control_client.hpp"

namespace mirelpad::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t NOBODY = 65534;

// Answers every method with what it was asked; "save" fails with a coded error.
class EchoHandler final : public ControlHandler {
 public:
  ApiResult<ordered_json> execute(ControlMethod method, const ordered_json& params) override {
    if (method == ControlMethod::Save)
      return std::unexpected(ApiError::of_kind(ApiErrorKind::NoSuchTab, "No tab has the id t9."));
    if (method == ControlMethod::Ping) return ordered_json{{"pong", true}};
    return ordered_json{{"method", control_method_name(method)}, {"params", params}};
  }
  bool permitted(std::string_view) override { return true; }
};

struct TempFolder {
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "mirelpad-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// A client that writes raw bytes and reads reply lines, to see exactly what the server sends.
struct RawClient {
  explicit RawClient(const std::string& path) {
    auto outcome = platform::connect_local_socket(path, std::chrono::steady_clock::now() + 2s);
    if (auto* s = std::get_if<platform::LocalStream>(&outcome)) stream = std::move(*s);
  }
  void send(std::string_view bytes) { ASSERT_TRUE(stream.write_all(bytes)); }
  // The next reply line with its LF, or "<end>" when the server closed the connection.
  std::string reply() {
    auto line = reader.next();
    if (line.kind == LineReader::Kind::Line) return line.text + "\n";
    return line.kind == LineReader::Kind::End ? "<end>" : "<" + line.text + ">";
  }
  platform::LocalStream stream;
  std::optional<platform::Deadline> deadline = std::chrono::steady_clock::now() + 60s;
  LineReader reader{[this](char* b, std::size_t n) { return stream.read_some(b, n, deadline); }, SIZE_MAX};
};

class ControlSocket : public testing::Test {
 protected:
  // Starts a listener whose gate refuses "closeTab" and notes whether each client was trusted.
  void serve(ControlTimeLimits limits = {}) {
    auto claim = claim_control_socket_at(path);
    ASSERT_EQ(claim.kind, ControlClaim::Kind::Owned) << claim.error;
    auto trusted = trusted_seen;
    ControlGate gate = [trusted](const ControlRequest& request, bool is_trusted,
                                 ControlHandler&) -> std::optional<GateRefusal> {
      trusted->store(is_trusted ? 1 : 0);
      if (request.method != ControlMethod::CloseTab) return std::nullopt;
      return GateRefusal{ApiError::of_kind(ApiErrorKind::PermissionDenied, "Closing tabs is off."), "close"};
    };
    ASSERT_TRUE(start_control_listener(claim.listener, std::make_shared<EchoHandler>(), gate, limits));
  }

  TempFolder folder;
  std::string path = (folder.path / "Mirelpad.Control.test").string();
  std::shared_ptr<std::atomic<int>> trusted_seen = std::make_shared<std::atomic<int>>(-1);
};

TEST_F(ControlSocket, OneConnectionAnswersATableOfRawLinesInOrderAndClosesOnInvalidUtf8) {
  serve();
  struct Case {
    std::string line;
    std::string reply;  // empty: no reply expected
  };
  const std::vector<Case> table = {
      {"{\"id\":1,\"method\":\"ping\"}\n", "{\"id\":1,\"result\":{\"pong\":true}}\n"},
      {"\n", ""},
      {"\r\n", ""},
      {"\r\r\n", ""},
      {"{\"method\":\"ping\"}\n", "{\"id\":null,\"result\":{\"pong\":true}}\n"},
      {"{\"id\":\"a\",\"method\":\"open\",\"params\":[1]}\n",
       "{\"id\":\"a\",\"result\":{\"method\":\"open\",\"params\":{}}}\n"},
      {"{\"id\":{\"k\":[1]},\"method\":\"open\",\"params\":\"x\"}\r\n",
       "{\"id\":{\"k\":[1]},\"result\":{\"method\":\"open\",\"params\":{}}}\n"},
      {"{\"id\":2,\"method\":\"new\",\"params\":{\"b\":1,\"a\":2}}\n",
       "{\"id\":2,\"result\":{\"method\":\"new\",\"params\":{\"b\":1,\"a\":2}}}\n"},
      {"[1,2]\n",
       "{\"id\":null,\"error\":{\"message\":\"The request is not a JSON object: A message must be a JSON "
       "object.\"}}\n"},
      {"{\"id\":3}\n", "{\"id\":3,\"error\":{\"message\":\"The request has no method.\"}}\n"},
      {"{\"id\":4,\"method\":\"Ping\"}\n",
       "{\"id\":4,\"error\":{\"message\":\"Unknown method \\\"Ping\\\".\",\"code\":\"unknownMethod\"}}\n"},
      {"{\"id\":5,\"method\":\"editor\",\"params\":{\"op\":\"Read\"}}\n",
       "{\"id\":5,\"error\":{\"message\":\"Unknown op \\\"Read\\\".\"}}\n"},
      {"{\"id\":6,\"method\":\"save\"}\n",
       "{\"id\":6,\"error\":{\"message\":\"No tab has the id t9.\",\"code\":\"noSuchTab\"}}\n"},
      {"{\"id\":7,\"method\":\"closeTab\"}\n",
       "{\"id\":7,\"error\":{\"message\":\"Closing tabs is "
       "off.\",\"code\":\"permissionDenied\",\"action\":\"close\"}}\n"},
  };
  RawClient client(path);
  ASSERT_TRUE(client.stream.is_open());
  // Everything is written before anything is read: the replies must still come one per request, in order.
  for (const auto& c : table) client.send(c.line);
  client.send("{\"id\":8,\"method\":\"ping\",\"x\":\"\xff\"}\n{\"id\":9,\"method\":\"ping\"}\n");
  for (const auto& c : table) {
    if (!c.reply.empty()) {
      EXPECT_EQ(client.reply(), c.reply) << c.line;
    }
  }
  EXPECT_EQ(client.reply(), "<end>");
  // The client is this very program, so it counts as trusted.
  EXPECT_EQ(trusted_seen->load(), 1);

  RawClient not_json(path);
  not_json.send("{\"id\":1,\n");
  EXPECT_TRUE(not_json.reply().starts_with(
      "{\"id\":null,\"error\":{\"message\":\"The request is not a JSON object: parse error"));
}

// Streams n bytes of one request line (a ping padded with blanks, which the JSON reader skips without
// keeping them) so that the test never holds the line itself.
void send_padded_ping(platform::LocalStream& stream, int id, std::size_t n) {
  std::string head = fmt::format("{{\"id\":{},\"method\":\"ping\"", id);
  std::string chunk(1 << 20, ' ');
  ASSERT_TRUE(stream.write_all(head));
  std::size_t left = n - head.size() - 1;
  while (left > 0) {
    std::size_t piece = std::min(left, chunk.size());
    ASSERT_TRUE(stream.write_all(std::string_view(chunk).substr(0, piece)));
    left -= piece;
  }
  ASSERT_TRUE(stream.write_all("}\n"));
}

TEST_F(ControlSocket, ALineOfExactlyTheLimitIsAnsweredOneByteMoreGetsTheTooLongReplyAndTheNextLineIsRead) {
  serve();
  RawClient client(path);
  std::thread writer([&] {
    send_padded_ping(client.stream, 1, CONTROL_LINE_LIMIT);
    send_padded_ping(client.stream, 2, CONTROL_LINE_LIMIT + 1);
    client.send("{\"id\":3,\"method\":\"ping\"}\n");
  });
  EXPECT_EQ(client.reply(), "{\"id\":1,\"result\":{\"pong\":true}}\n");
  EXPECT_EQ(client.reply(), too_long_reply_line());
  EXPECT_EQ(client.reply(), "{\"id\":3,\"result\":{\"pong\":true}}\n");
  writer.join();
}

TEST_F(ControlSocket, The65thClientGetsTheTooManyReplyAndASlotFreesWhenAClientLeaves) {
  serve();
  std::vector<std::unique_ptr<ControlClient>> open;
  for (std::size_t i = 0; i < MAX_CONTROL_CONNECTIONS; ++i) {
    auto outcome = connect_control_socket_at(path, 2s);
    ASSERT_EQ(outcome.kind, ConnectOutcome::Kind::Connected) << outcome.error;
    // A reply proves the server counts this connection.
    ASSERT_EQ(control_request(*outcome.client, "ping", ordered_json::object(), 5s).kind, CallOutcome::Kind::Result);
    open.push_back(std::move(outcome.client));
  }
  RawClient extra(path);
  EXPECT_EQ(extra.reply(), too_many_connections_line());
  EXPECT_EQ(extra.reply(), "<end>");

  open.pop_back();
  // The slot comes back once the connection's thread has seen the end of its stream.
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    auto outcome = connect_control_socket_at(path, 2s);
    ASSERT_EQ(outcome.kind, ConnectOutcome::Kind::Connected);
    served = control_request(*outcome.client, "ping", ordered_json::object(), 5s).kind == CallOutcome::Kind::Result;
    if (!served) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(served);
}

// 64 clients that connect and send nothing (or half a line) hold every slot only until the idle limit; a
// client that sends its line in pieces, each within the limit, is answered.
TEST_F(ControlSocket, IdleClientsLoseTheirSlotsAfterTheIdleLimitWhileASlowButLiveClientIsServed) {
  serve({.idle = 1s, .whole_line = 5s});
  std::vector<std::unique_ptr<RawClient>> idle;
  for (std::size_t i = 0; i < MAX_CONTROL_CONNECTIONS; ++i) {
    idle.push_back(std::make_unique<RawClient>(path));
    if (i % 2 == 1) idle.back()->send("{\"id\":1,");
  }
  // Wait until the server has taken all 64 in: the next one is turned away.
  bool full = false;
  for (int attempt = 0; attempt < 50 && !full; ++attempt) {
    RawClient extra(path);
    full = extra.reply() == too_many_connections_line();
  }
  ASSERT_TRUE(full);
  for (auto& client : idle) EXPECT_EQ(client->reply(), "<end>");

  RawClient slow(path);
  for (std::string_view piece : {"{\"id\":7,", "\"method\":", "\"ping\"}\n"}) {
    std::this_thread::sleep_for(600ms);
    slow.send(piece);
  }
  EXPECT_EQ(slow.reply(), "{\"id\":7,\"result\":{\"pong\":true}}\n");
}

// A client that drips a byte well within the idle limit each time is dropped once its line has taken
// longer than the whole-line limit; a client that sends its lines at once is still served after it.
TEST_F(ControlSocket, AClientThatDripsOneLineIsDroppedAtTheWholeLineLimit) {
  serve({.idle = 3s, .whole_line = 1s});
  RawClient drip(path);
  drip.send("{");
  bool dropped = false;
  for (int i = 0; i < 20 && !dropped; ++i) {
    std::this_thread::sleep_for(200ms);
    dropped = !drip.stream.write_all(" ", 1s).has_value();
  }
  // A blank the server had not read when it closed ends the connection in a reset; no reply line comes.
  const std::string reply = drip.reply();
  EXPECT_TRUE(reply == "<end>" || reply == "<Connection reset by peer>") << reply;
  RawClient quick(path);
  quick.send("{\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(quick.reply(), "{\"id\":1,\"result\":{\"pong\":true}}\n");
}

TEST_F(ControlSocket, ASecondClaimFindsTheNameTakenAndAClaimAfterTheOwnerIsGoneReplacesItsSocket) {
  {
    auto first = claim_control_socket_at(path);
    ASSERT_EQ(first.kind, ControlClaim::Kind::Owned) << first.error;
    EXPECT_EQ(claim_control_socket_at(path).kind, ControlClaim::Kind::Taken);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "an owner that gives the name up takes its socket away";
  // An owner that was killed leaves its socket file behind, bound but served by nobody.
  {
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
  }
  ASSERT_TRUE(fs::exists(fs::symlink_status(path)));
  auto next = claim_control_socket_at(path);
  ASSERT_EQ(next.kind, ControlClaim::Kind::Owned) << next.error;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ControlSocket, ASymlinkOrAPlainFileInThePlaceOfTheSocketIsRefusedAndLeftAlone) {
  fs::path target = folder.path / "target";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, path);
  auto claim = claim_control_socket_at(path);
  EXPECT_EQ(claim.kind, ControlClaim::Kind::Failed);
  EXPECT_NE(claim.error.find("symbolic link"), std::string::npos) << claim.error;
  auto connect = connect_control_socket_at(path, 200ms);
  EXPECT_EQ(connect.kind, ConnectOutcome::Kind::Failed);
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(std::ifstream(target).rdbuf()->sgetc(), 'k');

  fs::remove(path);
  std::ofstream(path) << "not a socket";
  claim = claim_control_socket_at(path);
  EXPECT_EQ(claim.kind, ControlClaim::Kind::Failed);
  EXPECT_NE(claim.error.find("not a socket"), std::string::npos) << claim.error;
}

TEST_F(ControlSocket, ConnectingWithoutAServerWaitsUntilTheDeadlineAndReportsNoServer) {
  auto started = std::chrono::steady_clock::now();
  auto outcome = connect_control_socket_at(path, 300ms);
  EXPECT_EQ(outcome.kind, ConnectOutcome::Kind::NoServer);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  // A socket left behind by a killed owner: nobody listens, which is no server as well.
  { auto claim = claim_control_socket_at(path); }
  EXPECT_EQ(connect_control_socket_at(path, 100ms).kind, ConnectOutcome::Kind::NoServer);
}

// A server that answers each request line with the next canned reply, to see how the client reads them.
void canned_server(platform::LocalListener listener, std::vector<std::string> replies) {
  std::thread([listener = std::move(listener), replies = std::move(replies)]() mutable {
    auto stream = listener.accept();
    if (!stream) return;
    LineReader reader([&](char* b, std::size_t n) { return stream->read_some(b, n); });
    for (const auto& reply : replies) {
      if (reader.next().kind != LineReader::Kind::Line) return;
      if (reply == "<close>") return;
      if (reply == "<hold>") {
        reader.next();  // keeps the connection until the client closes it
        return;
      }
      (void)stream->write_all(reply);
    }
  }).detach();
}

TEST_F(ControlSocket, TheClientReadsEachKindOfReplyAsThePartSays) {
  auto claim = platform::claim_local_socket(path);
  ASSERT_TRUE(std::holds_alternative<platform::LocalListener>(claim));
  canned_server(
      std::move(std::get<platform::LocalListener>(claim)),
      {"{\"id\":1,\"error\":{\"message\":5}}\n",
       "{\"id\":2,\"error\":{\"message\":\"Off.\",\"code\":\"permissionDenied\"}}\n", "{\"id\":1}\n", "[1,2]\r\n",
       "{\"id\":3,\"result\":tru}\n", "{\"id\":4,\"result\":{\"text\":\"a\\u00e9\\n\\\"\\ud83d\\ude00\"}}\n",
       "{\"id\":9,\"result\":{\"ok\":true}}\n", "{\"id\":", "<hold>"});
  auto connected = connect_control_socket_at(path, 2s);
  ASSERT_EQ(connected.kind, ConnectOutcome::Kind::Connected) << connected.error;
  auto& client = *connected.client;
  auto call = [&] { return control_request(client, "ping", ordered_json::object(), 2s); };

  auto unknown = call();
  EXPECT_EQ(unknown.kind, CallOutcome::Kind::AppError);
  EXPECT_EQ(unknown.message, "Unknown error.");
  EXPECT_FALSE(unknown.code);
  auto coded = call();
  EXPECT_EQ(coded.message, "Off.");
  EXPECT_EQ(coded.code, "permissionDenied");
  for (int i = 0; i < 2; ++i) {
    auto empty = call();
    EXPECT_EQ(empty.kind, CallOutcome::Kind::Result);
    EXPECT_TRUE(empty.result.is_null());
  }
  // A line that is not JSON says where it breaks; escapes in a text come back as the characters.
  auto broken = call();
  EXPECT_EQ(broken.kind, CallOutcome::Kind::ReceiveFailure);
  EXPECT_NE(broken.message.find("parse error"), std::string::npos) << broken.message;
  EXPECT_EQ(call().result, (ordered_json{{"text", "a\u00e9\n\"\U0001F600"}}));
  // The reply's id is not compared with the request's.
  EXPECT_EQ(call().result, (ordered_json{{"ok", true}}));
  // Half a reply line that is never finished is a reply that did not come in time.
  auto partial = call();
  EXPECT_EQ(partial.kind, CallOutcome::Kind::ReceiveFailure);
  EXPECT_EQ(partial.message, "The app did not answer in time.");
}

// The client's request line is the compact text of {"id", "method", "params"}, ill-formed UTF-8 replaced.
TEST_F(ControlSocket, TheClientWritesEachRequestAsTheCompactObject) {
  auto claim = platform::claim_local_socket(path);
  ASSERT_TRUE(std::holds_alternative<platform::LocalListener>(claim));
  const std::vector<std::pair<std::string, ordered_json>> requests = {
      {"ping", ordered_json::object()},
      {"editor", {{"op", "insert"}, {"args", {{"text", "a\"b\\c\n\u00e9"}, {"at", {{"line", 3}, {"column", -1}}}}}}},
      {"setContentWidth", {{"width", 812.5}, {"big", 18446744073709551615ULL}, {"on", false}, {"none", nullptr}}},
      {"open", {{"paths", {"/tmp/caf\xE9.md", "\xF0\x9F\x98\x80"}}}},
      {"bad\xFFname", {{"k\xC3", ordered_json::array()}}},
  };
  auto seen = std::make_shared<std::vector<std::string>>();
  std::thread server(
      [listener = std::move(std::get<platform::LocalListener>(claim)), seen, count = requests.size()]() mutable {
        auto stream = listener.accept();
        if (!stream) return;
        LineReader reader([&](char* b, std::size_t n) { return stream->read_some(b, n); });
        for (std::size_t i = 0; i < count; ++i) {
          auto line = reader.next();
          if (line.kind != LineReader::Kind::Line) return;
          seen->push_back(line.text);
          (void)stream->write_all("{\"id\":1,\"result\":null}\n");
        }
      });
  auto connected = connect_control_socket_at(path, 2s);
  ASSERT_EQ(connected.kind, ConnectOutcome::Kind::Connected) << connected.error;
  for (const auto& [method, params] : requests) {
    EXPECT_EQ(control_request(*connected.client, method, params, 2s).kind, CallOutcome::Kind::Result) << method;
  }
  server.join();
  ASSERT_EQ(seen->size(), requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const ordered_json whole{{"id", i + 1}, {"method", requests[i].first}, {"params", requests[i].second}};
    EXPECT_EQ((*seen)[i], whole.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  }
}

TEST_F(ControlSocket, AServerThatClosesBeforeReplyingGivesTheClosedConnectionText) {
  auto claim = platform::claim_local_socket(path);
  ASSERT_TRUE(std::holds_alternative<platform::LocalListener>(claim));
  canned_server(std::move(std::get<platform::LocalListener>(claim)), {"<close>"});
  auto connected = connect_control_socket_at(path, 2s);
  ASSERT_EQ(connected.kind, ConnectOutcome::Kind::Connected);
  auto outcome = control_request(*connected.client, "ping", ordered_json::object(), 5s);
  EXPECT_EQ(outcome.kind, CallOutcome::Kind::ReceiveFailure);
  EXPECT_EQ(outcome.message, CLOSED_CONNECTION_MESSAGE);
}

// Runs body in a child process that has dropped to the user nobody; gives the child's exit code.
template <class Body>
int as_nobody(Body body) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(ControlSocket, AClientOfAnotherUserIsClosedWithoutAReply) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  serve();
  // Open the way to the socket so that only the server's own check stands between the user and it.
  fs::permissions(folder.path, fs::perms::all);
  fs::permissions(path, fs::perms::all);
  int code = as_nobody([&] {
    RawClient client(path);
    if (!client.stream.is_open()) return 2;
    client.send("{\"id\":1,\"method\":\"ping\"}\n");
    // Closed unread, the connection may also end in a reset; either way no reply line comes.
    std::string reply = client.reply();
    return reply == "<end>" || reply == "<Connection reset by peer>" ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

TEST_F(ControlSocket, ASocketServedByAnotherUserIsRefusedByTheClientBeforeAnyRequest) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  fs::permissions(folder.path, fs::perms::all);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t server = ::fork();
  if (server == 0) {
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(90);
    // The socket folder of nobody: its own, closed to others.
    std::string own = path + ".d";
    ::mkdir(own.c_str(), 0777);
    auto claim = platform::claim_local_socket(own + "/s");
    if (!std::holds_alternative<platform::LocalListener>(claim)) ::_exit(91);
    ::chmod((own + "/s").c_str(), 0666);
    [[maybe_unused]] auto written = ::write(ready[1], "r", 1);
    auto stream = std::get<platform::LocalListener>(claim).accept();
    char byte;
    // Would answer anything; the client must not even ask.
    if (stream && stream->read_some(&byte, 1, std::chrono::steady_clock::now() + 5s).value_or(0) > 0) ::_exit(1);
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  auto outcome = connect_control_socket_at(path + ".d/s", 2s);
  EXPECT_EQ(outcome.kind, ConnectOutcome::Kind::Failed);
  EXPECT_EQ(outcome.error, OTHER_USER_MESSAGE);
  int status = 0;
  ::waitpid(server, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(ControlSocketFolder, AnUnsafeRuntimeFolderIsPassedOverForAPrivateOneUnderTmp) {
  TempFolder runtime;
  fs::permissions(runtime.path, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  EXPECT_EQ(platform::user_socket_folder(), runtime.path.string());
  fs::permissions(runtime.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  auto fallback = platform::user_socket_folder();
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(*fallback, fmt::format("/tmp/mirelpad-{}", ::getuid()));
  EXPECT_EQ(fs::status(*fallback).permissions() & fs::perms::all, fs::perms::owner_all);
  auto socket = control_socket_path(std::string("work"));
  ASSERT_TRUE(socket);
  EXPECT_TRUE(socket->ends_with("/Mirelpad.Control." + platform::current_user_name() + ".work")) << *socket;
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(ProgramPaths, AreTheSameByteForByteOrAfterNfcButNeverIgnoringCase) {
  EXPECT_TRUE(is_same_program_path("/opt/Mirelpad/mirelpad", "/opt/Mirelpad/mirelpad"));
  EXPECT_TRUE(is_same_program_path("/opt/Caf\xC3\xA9/mirelpad", "/opt/Cafe\xCC\x81/mirelpad"));
  EXPECT_FALSE(is_same_program_path("/opt/Mirelpad/mirelpad", "/opt/mirelpad/mirelpad"));
  EXPECT_FALSE(is_same_program_path("/opt/a/mirelpad", "/opt/b/mirelpad"));
  // Two different paths that are not UTF-8 must not meet as the same replacement characters.
  EXPECT_FALSE(is_same_program_path("/opt/\xff/mirelpad", "/opt/\xfe/mirelpad"));
  EXPECT_TRUE(is_same_program_path("/opt/\xff/mirelpad", "/opt/\xff/mirelpad"));
}

}  // namespace
}  // namespace mirelpad::core
