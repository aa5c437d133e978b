/*
 * Drives a PageLink from both ends: as the shell, which sends messages and makes requests, and as
 * the page, which connects, says ready and answers. The link holds messages in an outbox until it
 * has both a channel from connect and a ready. The call that completes the pair flushes, and a
 * later handshake counts as a reload. request_page blocks its caller, so tests that need an answer
 * run the page on a second thread and join it before the link goes out of scope.
 */
#include "app/link/page_link.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "app/tests/recording_channel.hpp"
#include "core/log.hpp"

namespace mirelpad::app {
namespace {

using testing_support::RecordingChannel;

// Gives one string for each message, its type followed directly by its docId, so an open of t1
// reads "opent1". A message without a docId gives the bare type, which is how "host" appears.
std::vector<std::string> doc_types(RecordingChannel& channel) {
  std::vector<std::string> out;
  for (const Json& m : channel.messages()) out.push_back(m.value("type", "") + m.value("docId", ""));
  return out;
}

Json message(std::string type, std::string doc = {}) {
  Json m = {{"type", std::move(type)}};
  if (!doc.empty()) m["docId"] = std::move(doc);
  return m;
}

TEST(PageLink, DeliversEverythingQueuedBeforeTheHandshakeInOrderThenSendsDirectly) {
  PageLink link;
  link.send_to_page(message("host"));
  for (int i = 1; i <= 10; ++i) link.send_to_page(message("open", "t" + std::to_string(i)));
  auto channel = std::make_shared<RecordingChannel>();
  EXPECT_FALSE(link.connect(channel).flushed) << "a connect before ready flushes nothing";
  EXPECT_TRUE(doc_types(*channel).empty());
  // The queue holds 1 host and 10 opens, hence 11. The connect leaves them where they are, and
  // ready sends them first in, first out, before the later show goes straight to the channel.
  EXPECT_EQ(link.outbox_size(), 11u);
  HandshakeOutcome ready = link.ready();
  EXPECT_TRUE(ready.flushed);
  EXPECT_FALSE(ready.reloaded);
  link.send_to_page(message("show", "t1"));
  std::vector<std::string> expected{"host"};
  for (int i = 1; i <= 10; ++i) expected.push_back("opent" + std::to_string(i));
  expected.push_back("showt1");
  EXPECT_EQ(doc_types(*channel), expected);
  EXPECT_TRUE(link.is_connected());
}

TEST(PageLink, ReadyBeforeConnectWaitsForTheChannelAndWarns) {
  PageLink link;
  link.send_to_page(message("host"));
  core::install_app_logger();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(link.ready().flushed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[WARN] The page sent ready before its connect. The Shell waits for the connect.\n");
  auto channel = std::make_shared<RecordingChannel>();
  HandshakeOutcome connected = link.connect(channel);
  EXPECT_TRUE(connected.flushed);
  EXPECT_FALSE(connected.reloaded);
  EXPECT_EQ(doc_types(*channel), std::vector<std::string>{"host"});
}

TEST(PageLink, AReloadDropsWhatWaitedInBetweenAndReportsTheReload) {
  PageLink link;
  auto first = std::make_shared<RecordingChannel>();
  link.connect(first);
  link.ready();
  // The page reloads: a new channel arrives, a message is sent before its ready.
  auto second = std::make_shared<RecordingChannel>();
  // The new channel needs a ready of its own. The one given for the first channel does not count
  // for it, so the link falls back to not connected and the next message waits in the outbox.
  EXPECT_FALSE(link.connect(second).flushed);
  EXPECT_FALSE(link.is_connected());
  link.send_to_page(message("written", "t1"));
  // On a reload the flush empties the outbox without sending it. The caller learns from reloaded
  // that it has to present the documents again, so the queued message about t1 would reach a page
  // that does not hold t1 yet.
  HandshakeOutcome ready = link.ready();
  EXPECT_TRUE(ready.flushed);
  EXPECT_TRUE(ready.reloaded) << "the shell must present the documents again";
  EXPECT_TRUE(doc_types(*second).empty());
  EXPECT_EQ(link.outbox_size(), 0u);
  // Reload in the other order: ready first, then the connect flushes and reports the reload.
  link.ready();
  auto third = std::make_shared<RecordingChannel>();
  EXPECT_TRUE(link.connect(third).reloaded);
}

TEST(PageLink, AFailedSendWaitsInTheOutbox) {
  PageLink link;
  auto channel = std::make_shared<RecordingChannel>();
  link.connect(channel);
  link.ready();
  // From here send returns false, and the link keeps the message in its outbox although the
  // handshake is complete.
  channel->refuse = true;
  link.send_to_page(message("tabState"));
  EXPECT_EQ(link.outbox_size(), 1u);
}

TEST(PageLink, WaitForConnectWakesOnTheFlushOrTimesOut) {
  PageLink link;
  EXPECT_FALSE(link.wait_for_page_connect(std::chrono::milliseconds(20)));
  std::thread page([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    link.connect(std::make_shared<RecordingChannel>());
    link.ready();
  });
  EXPECT_TRUE(link.wait_for_page_connect(std::chrono::seconds(10)));
  page.join();
}

TEST(PageLink, ARequestGetsItsResponseAndIdsCountUpAcrossReloads) {
  PageLink link;
  auto channel = std::make_shared<RecordingChannel>();
  link.connect(channel);
  link.ready();
  // request_page blocks until the answer comes, so the page polls for the request from another
  // thread. It copies the reqId from the request into the response, as that is what pairs the two.
  std::thread page([&] {
    while (channel->messages().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Json request = channel->messages().front();
    link.complete_page_request({{"type", "response"}, {"reqId", request["reqId"]}, {"result", {{"text", "hi"}}}});
  });
  auto result = link.request_page("read", "t1", std::nullopt, std::chrono::seconds(10));
  page.join();
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ((*result)["text"], "hi");
  Json sent = channel->messages().front();
  const auto deadline = sent["deadline"].get<std::int64_t>();
  sent.erase("deadline");
  EXPECT_EQ(sent.dump(), R"({"type":"request","reqId":"r1","op":"read","docId":"t1","args":{}})");
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // now is read after the round trip, so less than the full 10000 ms is normally left. The lower
  // bound allows 2 s for that trip.
  EXPECT_GT(deadline, now + 8000) << "the wall-clock time the page may still run it, 10 s after it was sent";
  EXPECT_LE(deadline, now + 10000);
}

// The page runs a request only once the shell lets it: an error answer means the request did not run and
// never will, however late the page's word that it takes it comes, and a request taken in time is waited for.
TEST(PageLink, ARequestThePageTookIsWaitedForAndOneItDidNotTakeFailsAsNeverRun) {
  using namespace std::chrono_literals;
  // Both times count from the moment the page sees the request, not from each other. With 20ms and
  // 600ms the answer comes 600 ms in, 200 ms after the 400 ms the caller gave.
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> taken_after;  // none: the page never takes it
    std::optional<std::chrono::milliseconds> answered_after;
    std::optional<std::string> error;  // none: the answer comes through
  };
  const std::string never_run = "The editor did not answer \"setText\" within 0.4 s.";
  // The caller gives 400 ms. A word at 500 ms still saves the request, so the link waits somewhat
  // past the deadline for one under way, while at 1000 ms the request is already given up. An
  // answer at 1500 ms without that word does not help. The last message names 0.8 s, twice the
  // limit, for a request that was taken.
  const Case cases[] = {
      {"taken in time, answered after the deadline", 20ms, 600ms, std::nullopt},
      {"taken just before the deadline, the word after it", 500ms, 600ms, std::nullopt},
      {"never taken, answered late", std::nullopt, 1500ms, never_run},
      {"the word that it is taken comes after the shell gave up", 1000ms, std::nullopt, never_run},
      {"the word comes long after, behind a busy main loop", 3000ms, std::nullopt, never_run},
      {"taken, never answered", 20ms, std::nullopt,
       "The editor began \"setText\" but did not finish it within 0.8 s. It may still take effect."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageLink link;
    auto channel = std::make_shared<RecordingChannel>();
    link.connect(channel);
    link.ready();
    std::thread page([&] {
      while (channel->messages().empty()) std::this_thread::sleep_for(1ms);
      const Json id = channel->messages().front()["reqId"];
      const auto start = std::chrono::steady_clock::now();
      if (c.taken_after) {
        std::this_thread::sleep_until(start + *c.taken_after);
        link.note_request_taken({{"type", "requestTaken"}, {"reqId", id}});
      }
      if (c.answered_after) {
        std::this_thread::sleep_until(start + *c.answered_after);
        link.complete_page_request({{"type", "response"}, {"reqId", id}, {"result", {{"ok", true}}}});
      }
    });
    auto result = link.request_page("setText", "t1", Json::object(), 400ms);
    // The join comes before the checks because the word may arrive long after request_page
    // returned, at 3000 ms in one case, and its requestGo must be recorded by the time it is
    // counted.
    page.join();
    // The page runs only what the shell lets it run, and the shell lets it run only what it still waits for.
    if (c.taken_after) {
      const auto go = channel->of_type("requestGo");
      ASSERT_EQ(go.size(), 1u);
      // run is false just for the cases that fail as never run. The request that was taken and
      // never answered also fails, but it got run true, which is why its message warns of a late
      // effect.
      EXPECT_EQ(go[0]["run"], !(c.error && *c.error == never_run));
    }
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, core::ApiErrorKind::EditorTimeout);
      EXPECT_EQ(result.error().message, *c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ((*result)["ok"], true);
    }
  }
}

TEST(PageLink, ARequestQueuedDuringAReloadTimesOutWithItsText) {
  PageLink link;
  link.connect(std::make_shared<RecordingChannel>());
  link.ready();
  link.connect(std::make_shared<RecordingChannel>());  // reloading: not connected until ready
  // The link is between two handshakes, so the request goes into the outbox, and its time runs all
  // the same. The 50 ms appear in the message as seconds, 0.05.
  auto result = link.request_page("read", "t1", Json::array({1}), std::chrono::milliseconds(50));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, core::ApiErrorKind::EditorTimeout);
  EXPECT_EQ(result.error().message, "The editor did not answer \"read\" within 0.05 s.");
  link.ready();
  EXPECT_EQ(link.outbox_size(), 0u) << "the reload's flush drops the queued request";
  // A late answer for the forgotten id changes nothing.
  link.complete_page_request({{"type", "response"}, {"reqId", "r1"}, {"result", 1}});
}

TEST(ResponseAnswer, ReadsResultAndEveryErrorForm) {
  EXPECT_EQ(response_answer({{"result", {{"ok", true}}}}).value(), Json({{"ok", true}}));
  EXPECT_EQ(response_answer(Json::object()).value(), Json(nullptr));
  EXPECT_EQ(response_answer({{"error", nullptr}, {"result", 2}}).value(), Json(2));
  EXPECT_EQ(response_answer({{"error", "No document"}}).error(), "No document");
  EXPECT_EQ(response_answer({{"error", {{"message", "bad"}}}}).error(), "bad");
  // An error object without a message is given as its own JSON text, so the caller still sees what
  // came.
  EXPECT_EQ(response_answer({{"error", {{"code", 3}}}}).error(), R"({"code":3})");
}

// A channel that takes texts apart, as the web view's does.
class TextApartChannel : public PageChannel {
 public:
  bool send(std::string_view message) override {
    sent.push_back({Json::parse(message), std::nullopt});
    return true;
  }
  bool send_with_text(std::string_view message, std::string_view text) override {
    sent.push_back({Json::parse(message), std::string(text)});
    return true;
  }
  std::vector<std::pair<Json, std::optional<std::string>>> sent;
};

TEST(PageLink, AWholeDocumentsTextGoesApartFromItsMessageAndOnlyAsTheChannelCanCarryIt) {
  const std::string long_text(100 * 1024, 'a');
  struct Case {
    const char* name;
    Json text;
    bool apart;
    Json inside;  // what the message carries when the text stays in it
  };
  // Length alone does not decide. A NUL or ill-formed UTF-8 keeps even a long text in the message,
  // where the stray byte 0xff comes out as U+FFFD, and a text member that is an array stays as it
  // is.
  const Case cases[] = {
      {"a long text", long_text, true, nullptr},
      {"a short text", "short", false, "short"},
      {"a long text with a NUL", long_text + std::string(1, '\0'), false, long_text + std::string(1, '\0')},
      {"a long text with ill-formed UTF-8", long_text + "\xff", false, long_text + "\uFFFD"},
      {"a text member that is no string", Json::array({long_text}), false, Json::array({long_text})},
  };
  for (const Case& c : cases) {
    PageLink link;
    auto channel = std::make_shared<TextApartChannel>();
    link.connect(channel);
    link.ready();
    Json open = {{"type", "open"}, {"docId", "t1"}, {"text", c.text}, {"textId", 3}};
    link.send_to_page(open);
    ASSERT_EQ(channel->sent.size(), 1u) << c.name;
    const auto& [sent, apart] = channel->sent.front();
    EXPECT_EQ(apart.has_value(), c.apart) << c.name;
    if (c.apart) {
      EXPECT_EQ(*apart, c.text.get<std::string>()) << c.name;
      EXPECT_EQ(sent, (Json{{"type", "open"}, {"docId", "t1"}, {"textId", 3}}))
          << c.name << ": the rest keeps its order";
    } else {
      EXPECT_EQ(sent["text"], c.inside) << c.name;
    }
  }
}

TEST(PageLink, AChannelThatCannotTakeATextApartGetsItBackInTheMessage) {
  PageLink link;
  // RecordingChannel leaves send_with_text as PageChannel defines it, so the text has to end up in
  // the message again. Sending before the connect takes this through the outbox flush instead of a
  // direct send.
  auto channel = std::make_shared<RecordingChannel>();
  link.send_to_page({{"type", "open"}, {"docId", "t1"}, {"text", std::string(100 * 1024, 'a')}});
  link.connect(channel);
  link.ready();
  ASSERT_EQ(channel->messages().size(), 1u) << "from the outbox too";
  EXPECT_EQ(channel->messages()[0]["text"], std::string(100 * 1024, 'a'));
  EXPECT_EQ(channel->messages()[0]["docId"], "t1");
}

}  // namespace
}  // namespace mirelpad::app
