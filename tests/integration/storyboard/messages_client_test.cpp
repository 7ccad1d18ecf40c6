// The hosted AI client against a loopback server speaking the messages protocol.
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "core/json.h"
#include "storyboard/cloud/messages.h"
#include "support/loopback_server.h"

using namespace std::chrono_literals;
using cloud::FailureKind;

namespace {

// Smallest valid request: no system prompt and five tokens; tests rebuild it from the same prompt
// to predict the exact body sent.
cloud::MessagesRequest haiku_request(std::string prompt) {
  return {.model = "claude-haiku-4-5", .max_tokens = 5, .system = std::nullopt, .content = std::move(prompt)};
}

// One canned server answer; content_type defaults to JSON, and failure cases override it for plain
// text or HTML.
struct Served {
  int status;
  std::string body;
  std::string content_type = "application/json";
};

class MessagesClientTest : public ::testing::Test {
 protected:
  // Registers the handler and starts the server, so a test calls it once before sending; the
  // handler runs on a server thread and records the request under mutex_ for the test thread to
  // read afterwards.
  void serve(Served reply) {
    // reply is captured by value, so the handler does not depend on the caller's argument
    // outliving serve.
    server_.http.Post("/v1/messages", [this, reply](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        last_body_ = req.body;
        last_content_type_ = req.get_header_value("content-type");
        last_headers_ = req.headers;
      }
      res.status = reply.status;
      res.set_content(reply.body, reply.content_type);
    });
    server_.start();
  }

  tavro_test::LoopbackServer server_;
  std::mutex mutex_;
  std::string last_body_;
  std::string last_content_type_;
  httplib::Headers last_headers_;
};

}  // namespace

// Keys come out in the order model, max_tokens, system, messages, and system is left out when it
// is nullopt; the four image bytes become eight base64 characters, two of them '=' padding.
TEST(MessagesRequestBody, HasProtocolKeysInOrderWithPaddedBase64Images) {
  cloud::MessagesRequest text_only = haiku_request("is this a note?");
  EXPECT_EQ(core::to_compact(cloud::request_body(text_only)),
            R"({"model":"claude-haiku-4-5","max_tokens":5,"messages":[{"role":"user","content":"is this a note?"}]})");

  cloud::MessagesRequest blocks{
      .model = "claude-haiku-4-5-20251001",
      .max_tokens = 3500,
      .system = "Return JSON only.",
      .content = std::vector<cloud::ContentBlock>{cloud::TextBlock{"frame 1"}, cloud::ImageBlock{{0xFF, 0xD8, 0xFF, 0xE0}}},
  };
  EXPECT_EQ(core::to_compact(cloud::request_body(blocks)),
            R"({"model":"claude-haiku-4-5-20251001","max_tokens":3500,"system":"Return JSON only.","messages":[{"role":"user","content":[)"
            R"({"type":"text","text":"frame 1"},)"
            R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"/9j/4A=="}}]}]})");
}

TEST_F(MessagesClientTest, OkReplyGivesTextBlocksAndStopReason) {
  // The tool_use block sits between the two text blocks: first_text takes only the first text
  // block, and joined_text skips anything that is not text.
  serve({200, R"({"id":"m1","content":[{"type":"text","text":"note."},{"type":"tool_use","id":"t"},{"type":"text","text":"second"}],"stop_reason":"end_turn"})"});
  // The trailing slash on the base URL must still reach /v1/messages.
  cloud::MessagesClient client(server_.base_url() + "/");
  auto reply = client.send(haiku_request("remember milk"));
  ASSERT_TRUE(reply.has_value()) << reply.error().detail;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->first_text(), "note.");
  EXPECT_EQ(reply->joined_text("\n"), "note.\nsecond");
  EXPECT_EQ(reply->stop_reason, "end_turn");

  // Taken because the handler wrote these fields on another thread.
  std::lock_guard lock(mutex_);
  EXPECT_EQ(last_content_type_, "application/json");
  EXPECT_EQ(last_body_, core::to_compact(cloud::request_body(haiku_request("remember milk"))));
  // No credential of any kind leaves the machine.
  for (const char* header : {"authorization", "x-api-key", "cookie"}) EXPECT_FALSE(last_headers_.contains(header)) << header;
}

TEST_F(MessagesClientTest, TruncatedReplyReportsMaxTokens) {
  // stop_reason passes through as sent, even though the text is cut-off JSON.
  serve({200, R"({"content":[{"type":"text","text":"{\"anch"}],"stop_reason":"max_tokens"})"});
  auto reply = cloud::MessagesClient(server_.base_url()).send(haiku_request("x"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->stop_reason, "max_tokens");
}

TEST_F(MessagesClientTest, ReplyWithoutTextBlocksHasNoText) {
  // An empty content array gives nullopt from both accessors, not an empty string.
  serve({200, R"({"content":[],"stop_reason":"end_turn"})"});
  auto reply = cloud::MessagesClient(server_.base_url()).send(haiku_request("x"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->first_text(), std::nullopt);
  EXPECT_EQ(reply->joined_text("\n"), std::nullopt);
}

TEST(MessagesClientFailures, EachFailureKeepsItsKindAndFacts) {
  struct Case {
    Served served;
    FailureKind kind;
    long status;
    std::string detail_contains;
  };
  // The rate-limit message is taken from the JSON error object, a plain-text body becomes the
  // detail as it is, and a 200 that is unparsable or not an object is NotJson.
  const Case cases[] = {
      {{429, R"({"error":{"type":"rate_limit_error","message":"Rate limited"}})"}, FailureKind::Status, 429, "Rate limited"},
      {{500, "upstream exploded", "text/plain"}, FailureKind::Status, 500, "upstream exploded"},
      {{200, "<html>not json</html>", "text/html"}, FailureKind::NotJson, 200, "parse error"},
      {{200, R"(["an","array"])"}, FailureKind::NotJson, 200, "not a JSON object"},
  };
  for (const auto& c : cases) {
    // A fresh server for each case, because each server is started once and its handler refers to
    // the current case.
    tavro_test::LoopbackServer server;
    server.http.Post("/v1/messages", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.served.status;
      res.set_content(c.served.body, c.served.content_type);
    });
    server.start();
    auto reply = cloud::MessagesClient(server.base_url()).send(haiku_request("x"));
    ASSERT_FALSE(reply.has_value()) << c.served.body;
    EXPECT_EQ(reply.error().kind, c.kind) << c.served.body;
    EXPECT_EQ(reply.error().status, c.status);
    EXPECT_NE(reply.error().detail.find(c.detail_contains), std::string::npos) << reply.error().detail;
  }
}

TEST(MessagesClientFailures, NoServerAndHangingServerAreNoResponse) {
  // A port that was just free and is now closed.
  int closed_port;
  {
    // The probe binds a port and is destroyed at the end of the block, so nothing listens there
    // when the client connects.
    tavro_test::LoopbackServer probe;
    probe.start();
    closed_port = probe.port();
  }
  auto refused = cloud::MessagesClient("http://127.0.0.1:" + std::to_string(closed_port)).send(haiku_request("x"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, FailureKind::NoResponse);

  tavro_test::LoopbackServer server;
  // The handler blocks on this future for up to 10 s, far beyond the client's 300 ms timeout.
  std::promise<void> release;
  auto released = release.get_future().share();
  server.http.Post("/v1/messages", [released](const httplib::Request&, httplib::Response& res) {
    released.wait_for(10s);
    res.set_content("{}", "application/json");
  });
  server.start();
  auto started = std::chrono::steady_clock::now();
  auto hung = cloud::MessagesClient(server.base_url(), 300ms).send(haiku_request("x"));
  auto waited = std::chrono::steady_clock::now() - started;
  // Releases the blocked handler so the server can shut down without waiting out the 10 s.
  release.set_value();
  ASSERT_FALSE(hung.has_value());
  EXPECT_EQ(hung.error().kind, FailureKind::NoResponse);
  EXPECT_NE(hung.error().detail.find("timed out"), std::string::npos) << hung.error().detail;
  EXPECT_LT(waited, 9s);  // the client gave up on its own, long before the server answered
}

TEST(MessagesClientConcurrency, SeveralRequestsAreInFlightAtOnce) {
  // The server answers only once all three requests have arrived: serial sending would time out.
  constexpr int kRequests = 3;
  tavro_test::LoopbackServer server;
  // kRequests + 1 workers let all three handlers block at once inside cv.wait_for, with one worker
  // to spare.
  server.http.new_task_queue = [] { return new httplib::ThreadPool(kRequests + 1); };
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  server.http.Post("/v1/messages", [&](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    // Each handler waits, for at most 10 s, until all three requests have arrived.
    cv.wait_for(lock, 10s, [&] { return arrived == kRequests; });
    // The prompt is echoed back, so each reply can be matched to the request that caused it.
    auto prompt = core::parse_json(req.body).value()["messages"][0]["content"].get<std::string>();
    res.set_content(R"({"content":[{"type":"text","text":")" + prompt + R"("}],"stop_reason":"end_turn"})", "application/json");
  });
  server.start();

  // Coroutines on the async runtime, whose own two threads must not be what carries the requests.
  cloud::MessagesClient client(server.base_url(), 20s);
  core::Runtime runtime(kRequests);
  // One promise per request; each coroutine fills its own promise.
  std::vector<std::promise<cloud::MessagesClient::Outcome>> replies(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    // The coroutine lambda captures nothing and takes its inputs as parameters, because parameters
    // are kept in the coroutine frame while captures would die with the temporary closure.
    runtime.spawn([](const cloud::MessagesClient& client, core::Runtime& runtime, int i,
                     std::promise<cloud::MessagesClient::Outcome>& out) -> boost::asio::awaitable<void> {
      auto request = haiku_request("p" + std::to_string(i));
      out.set_value(co_await client.send_async(runtime, std::move(request)));
    }(client, runtime, i, replies[i]));
  }
  for (int i = 0; i < kRequests; ++i) {
    // Blocks until that request's coroutine has set its outcome.
    auto reply = replies[i].get_future().get();
    ASSERT_TRUE(reply.has_value()) << reply.error().detail;
    EXPECT_EQ(reply->first_text(), "p" + std::to_string(i));  // each reply belongs to its own request
  }
}
