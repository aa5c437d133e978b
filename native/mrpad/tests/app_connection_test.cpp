/*
 * Tests how the companion's connection to the editor behaves when calls succeed, are refused, or
 * lose their connection. ScriptedServer listens on a real local socket in a folder of its own and
 * lets each test decide the answer to a request line, or close the connection instead. The tests
 * then compare the caller's results with the number of connections and the requests the server
 * saw. That shows whether a call was repeated, which the result alone does not.
 */
#include "mrpad/app_connection.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/control_client.hpp"
#include "platform/local_socket.hpp"

namespace mirelpad::mrpad {
namespace {

namespace fs = std::filesystem;

// What the scripted server does with one request line: answer with this reply line, or close the
// connection without an answer (none).
using Answer = std::function<std::optional<std::string>(int connection, const Json& request)>;

class ScriptedServer {
 public:
  explicit ScriptedServer(Answer answer) : answer_(std::move(answer)) {
    // The process id and the test name keep the socket folders apart when tests run in parallel or
    // one after another.
    folder_ = fs::temp_directory_path() / ("mrpad-connection-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    // The XDG rules want a runtime folder that only its owner can enter, so the mode is set
    // outright instead of being left to the umask.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    auto path = core::control_socket_path(instance_);
    EXPECT_TRUE(path) << path.error();
    // The socket is claimed here and not in the thread, so it exists before a test can ask for its
    // caller. A first call can therefore not come too early.
    auto claimed = platform::claim_local_socket(*path);
    auto* listener = std::get_if<platform::LocalListener>(&claimed);
    EXPECT_NE(listener, nullptr);
    std::thread(&ScriptedServer::serve, this, std::move(*listener)).detach();
  }
  ~ScriptedServer() { fs::remove_all(folder_); }

  // The program folder does not exist on purpose: if the socket were not found, the call would
  // fail instead of starting a real editor.
  std::unique_ptr<ControlCaller> caller() {
    return connect_to_editor((folder_ / "no-editor-here").string(), instance_);
  }
  int connections() const { return connections_; }
  // Returns a copy made under the lock, because connection threads may still add requests while
  // the test reads.
  std::vector<Json> requests() {
    std::lock_guard guard(mutex_);  // rank: innermost, test only
    return requests_;
  }

 private:
  void serve(platform::LocalListener listener) {
    while (true) {
      auto stream = listener.accept();
      if (!stream) continue;
      // The first connection gets number 1, which is the number the scripts compare with.
      const int index = ++connections_;
      std::thread([this, index, connection = std::move(*stream)]() mutable {
        std::string buffer;
        char chunk[4096];
        while (true) {
          auto got = connection.read_some(chunk, sizeof chunk);
          if (!got || *got == 0) return;
          buffer.append(chunk, *got);
          // One read can bring half a line or several lines. Every complete line is cut off and
          // answered, and the rest stays in the buffer for the next read.
          for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
            const Json request = Json::parse(buffer.substr(0, end));
            buffer.erase(0, end + 1);
            {
              std::lock_guard guard(mutex_);  // rank: innermost, test only
              // The request is recorded before it is answered, so requests() also holds those
              // whose connection was closed without a reply.
              requests_.push_back(request);
            }
            auto reply = answer_(index, request);
            // Leaving the lambda destroys the stream it owns, and that is what closes the
            // connection.
            if (!reply) return;  // the connection closes without an answer
            if (!connection.write_all(*reply + "\n")) return;
          }
        }
      }).detach();
    }
  }

  Answer answer_;
  fs::path folder_;
  // The initializer runs before the constructor body, so the name is set when the socket path is
  // made from it.
  std::optional<std::string> instance_ = "unit" + std::to_string(::getpid());
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<Json> requests_;
};

// Copies the id of the request into the reply, since a reply is matched to its call by that id.
std::string result_line(const Json& request, std::string_view result) {
  return "{\"id\":" + request["id"].dump() + ",\"result\":" + std::string(result) + "}";
}

// An error reply is an ordinary answer and must not cost the connection. The three calls, with a
// refused one in the middle, share connection 1 and get the ids 1, 2 and 3.
TEST(AppConnection, KeepsItsConnectionAcrossCallsAndErrorReplies) {
  ScriptedServer server([](int, const Json& request) -> std::optional<std::string> {
    if (request["method"] == "listTabs") {
      return "{\"id\":" + request["id"].dump() +
             ",\"error\":{\"message\":\"off\",\"code\":\"permissionDenied\",\"action\":\"tabs\"}}";
    }
    return result_line(request, "null");
  });
  auto caller = server.caller();
  // A null result is a success with the value null, which is different from a failed call.
  EXPECT_EQ(caller->call("getSettings", Json::object()).value(), nullptr);
  auto refused = caller->call("listTabs", Json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "off");
  EXPECT_EQ(refused.error().code, "permissionDenied");
  EXPECT_TRUE(caller->call("save", Json{{"tabId", "t1"}}));
  EXPECT_EQ(server.connections(), 1);
  std::vector<int> ids;
  for (const auto& request : server.requests()) ids.push_back(request["id"].get<int>());
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
}

// The first connection closes without an answer and the second one replies. Listing tabs changes
// nothing, so the caller may send it again by itself, and the test sees two connections but a
// normal result.
TEST(AppConnection, ALostReadOnlyCallIsRepeatedOnceOnANewConnection) {
  ScriptedServer server([](int connection, const Json& request) -> std::optional<std::string> {
    if (connection == 1) return std::nullopt;
    return result_line(request, R"({"tabs":[]})");
  });
  auto caller = server.caller();
  auto listed = caller->call("listTabs", Json::object());
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->dump(), R"({"tabs":[]})");
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(server.requests().back()["id"], 1) << "ids start at 1 again on a new connection";
}

// After a lost connection nobody knows whether the editor did the work. Repeating an open or a
// replace could do it twice, so the caller reports the doubt and leaves the decision to the user.
TEST(AppConnection, ACallThatMayHaveRunIsNeverRepeated) {
  ScriptedServer server([](int, const Json&) -> std::optional<std::string> { return std::nullopt; });
  auto caller = server.caller();
  auto opened = caller->call("open", Json{{"paths", {"/a.md"}}});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message,
            "Mirelpad closed the connection during open, so it may have run. Check the result before you try again.");
  EXPECT_EQ(opened.error().code, std::nullopt);
  auto replaced = caller->call("editor", Json{{"tabId", "t1"}, {"op", "replace"}, {"args", Json::object()}});
  EXPECT_EQ(replaced.error().message,
            "Mirelpad closed the connection during editor replace, so it may have run. Check the result before you try "
            "again.");
  // One connection for open and one for replace: neither was tried a second time.
  EXPECT_EQ(server.connections(), 2);
  // The method is editor again, but the operation is read, so it may be repeated. Its two attempts
  // raise the count from 2 to 4.
  auto read = caller->call("editor", Json{{"tabId", "t1"}, {"op", "read"}, {"args", Json::object()}});
  EXPECT_EQ(read.error().message, "Mirelpad closed the connection.") << "a read whose repeat is lost too";
  EXPECT_EQ(server.connections(), 4);
}

// No server listens here and the program folder is never created, so the caller can neither
// connect nor start an editor. The message must name the folder that was searched and the variable
// that changes it.
TEST(AppConnection, NoEditorAndNoProgramToStart) {
  const fs::path folder = fs::temp_directory_path() / ("mrpad-no-editor-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  auto caller = connect_to_editor((folder / "app").string(), "nobody");
  auto listed = caller->call("listTabs", Json::object());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message, "The Mirelpad program was not found in " + (folder / "app").string() +
                                        ". Set MIRELPAD_APP_DIR to the folder that holds mirelpad.");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace mirelpad::mrpad
