// Every response body read into memory has a ceiling: a server that answers with more (broken,
// or hostile) gets a clear refusal instead of the process's memory. One loopback server plays
// the hosted AI service, the share service and a plain address.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/http_client.h"
#include "core/json.h"
#include "storyboard/cloud/messages.h"
#include "storyboard/share/bundle.h"
#include "storyboard/share/hosted_links.h"
#include "storyboard/share/upload.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Bundle id shared by every call: SetUp generates the bundle under it, share_call uploads it, and
// the share answer's links are built from it.
const std::string kId = "7c1e2d3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
constexpr const char* kHost = "files.share.test";

std::string share_answer() {
  const std::string prefix = fmt::format("https://{}/shared/v1/{}/", kHost, kId);
  return core::to_compact(share::to_json({prefix + "storyboard.txt", {}, prefix + "storyboard.pdf"}));
}

// Minimal successful messages reply; ai_call counts it as used only because its first text block
// is exactly "Frame 3.".
const std::string kAiReply = R"({"content":[{"type":"text","text":"Frame 3."}],"stop_reason":"end_turn"})";

// What a caller makes of the answer: empty when it was used, else the message it gives.
using Call = std::function<std::string(const std::string& base_url)>;

// One row of the limit table: which route to answer on, what a good answer looks like, how large
// it may get, and what the caller must say once it is one byte larger.
struct Client {
  std::string name;
  std::string path;
  std::string answer;  // a good answer; padded with blanks (still valid JSON) to the size tried
  // Largest body, in bytes, the caller must still accept; limit + 1 must be refused.
  std::size_t limit;
  Call call;
  std::function<std::string(const std::string& base_url)> too_large;  // the message past the limit
};

// A failure is flattened to "kind:status:detail", with the kind as its integer value, so a single
// string comparison checks all three at once.
std::string ai_call(const std::string& base_url) {
  cloud::MessagesClient client(base_url);
  auto reply = client.send({.model = "m", .max_tokens = 5, .system = std::nullopt, .content = std::string("Which frame?")});
  if (reply) return reply->first_text() == "Frame 3." ? "" : "wrong text";
  return fmt::format("{}:{}:{}", static_cast<int>(reply.error().kind), reply.error().status, reply.error().detail);
}

std::string share_call(const std::string& base_url) {
  std::error_code ignored;
  // Removing any earlier hosted-links.json lets the final check of the first test tell whether the
  // last, oversized, upload wrote one.
  fs::remove(share::bundle_dir(kId).value() / "hosted-links.json", ignored);
  auto links = share::upload_bundle_now(kId, {base_url, kHost});
  return links ? "" : links.error();
}

std::string plain_call(const std::string& base_url) {
  core::http::Request request;
  request.url = base_url + "/plain";
  auto response = core::http::perform(request);
  // The padding is appended after "{}", so an accepted body of any size still starts with '{'.
  if (response) return response->body.front() == '{' ? "" : "wrong body";
  const auto kind = response.error().kind == core::http::Failure::Kind::BodyTooLarge ? "too large" : "transport";
  return fmt::format("{}:{}:{}", kind, response.error().status, response.error().message);
}

class HttpBodyLimitTest : public ::testing::Test {
 protected:
  // The bundle must exist before share_call uploads it, and every route is registered before
  // start(); all three routes go through serve, so the fixture fields alone decide each answer.
  void SetUp() override {
    auto made = share::generate_bundle(kId, "Move the button.", "App: Editor", "Typed", {});
    ASSERT_TRUE(made) << made.error();
    for (const char* path : {"/v1/messages", "/v1/storyboards"}) {
      server.http.Post(path, [this](const httplib::Request&, httplib::Response& response) { serve(response); });
    }
    server.http.Get("/plain", [this](const httplib::Request&, httplib::Response& response) { serve(response); });
    server.start();
  }

  void serve(httplib::Response& response) {
    response.status = status;
    // Held by shared_ptr because the chunk provider may run after serve returns, and its copy of
    // the pointer keeps the body alive.
    auto body = std::make_shared<std::string>(answer);
    // Pads with spaces up to size: "{}" at 1 MiB becomes '{', '}' and 1048574 blanks.
    body->resize(size, ' ');
    // With set_content the reply carries a Content-Length; the chunked path sends none, so the
    // client must count bytes as they arrive.
    if (!chunked) {
      response.set_content(*body, "application/json");
      return;
    }
    response.set_chunked_content_provider("application/json", [body](size_t offset, httplib::DataSink& sink) {
      // offset is the number of bytes already sent; once it reaches the end the stream is closed.
      if (offset >= body->size()) {
        sink.done();
        return true;
      }
      // At most 8192 bytes per chunk, so an oversized body arrives in many pieces.
      return sink.write(body->data() + offset, std::min<size_t>(8192, body->size() - offset));
    });
  }

  tavro_test::TempHome home;
  tavro_test::LoopbackServer server;
  // Read by serve on each request; the tests change these between calls.
  int status = 200;
  std::string answer;
  std::size_t size = 0;
  bool chunked = false;
};

TEST_F(HttpBodyLimitTest, EachClientTakesAnAnswerUpToItsLimitAndRefusesOneByteMore) {
  // Builds the expected transport message for one route, given the limit as text such as "8 MiB".
  auto past = [](std::string_view path, std::string_view limit) {
    return [path = std::string(path), limit = std::string(limit)](const std::string& base_url) {
      return fmt::format("the response from {}{} is larger than the {} limit", base_url, path, limit);
    };
  };
  const Client clients[] = {
      {"hosted AI reply", "/v1/messages", kAiReply, cloud::kReplyLimitBytes, ai_call,
       [&](const std::string& base) {
         // An oversized 200 reply reaches the AI caller as NotJson with status 200, with the size
         // message as its detail.
         return fmt::format("{}:200:{}", static_cast<int>(cloud::FailureKind::NotJson), past("/v1/messages", "8 MiB")(base));
       }},
      {"share answer", "/v1/storyboards", share_answer(), share::kAnswerLimitBytes, share_call,
       [](const std::string&) { return std::string("The upload service returned an invalid response."); }},
      {"plain request", "/plain", "{}", core::http::kMiB, plain_call,
       [&](const std::string& base) { return "too large:200:" + past("/plain", "1 MiB")(base); }},
  };
  // Each client is run with and without Content-Length, at exactly its limit (must be used) and at
  // one byte more (must be refused with its own message).
  for (const Client& client : clients) {
    for (bool with_length : {true, false}) {
      SCOPED_TRACE(client.name + (with_length ? ", with Content-Length" : ", chunked"));
      answer = client.answer;
      chunked = !with_length;
      size = client.limit;
      EXPECT_EQ(client.call(server.base_url()), "");
      size = client.limit + 1;
      EXPECT_EQ(client.call(server.base_url()), client.too_large(server.base_url()));
    }
  }
  // The last share call was the oversized one, and it left no hosted-links file behind.
  EXPECT_FALSE(fs::exists(share::bundle_dir(kId).value() / "hosted-links.json"));
}

// The status still speaks when the body is cut off: a refusal is not reported as a bad reply.
TEST_F(HttpBodyLimitTest, AnOversizedRefusalKeepsItsStatus) {
  // A 429 with an oversized body must still be reported as a Status failure carrying 429, not as
  // an unreadable reply.
  status = 429;
  answer = "{}";
  size = cloud::kReplyLimitBytes + 1;
  EXPECT_EQ(ai_call(server.base_url()),
            fmt::format("{}:429:the response from {}/v1/messages is larger than the 8 MiB limit",
                        static_cast<int>(cloud::FailureKind::Status), server.base_url()));
  // The capture is started before the share calls so the warning they log is recorded.
  tavro_test::LogCapture log(core::log::target::app);
  size = share::kAnswerLimitBytes + 1;
  // An oversized 429 from the share service still yields the beta-limit message, which relies on
  // the status alone.
  EXPECT_EQ(share_call(server.base_url()), "Sharing is temporarily at its beta limit. Try later, or use Copy image.");
  status = 200;
  // The same oversized body with status 200 becomes the generic invalid-response message, and the
  // size message goes to the log as a warning.
  EXPECT_EQ(share_call(server.base_url()), "The upload service returned an invalid response.");
  EXPECT_TRUE(log.contains(fmt::format("warning Storyboard upload: the response from {}/v1/storyboards is larger than the 1 MiB limit",
                                       server.base_url())));
}

}  // namespace
