// The disambiguator's one request, against a loopback server speaking the messages protocol.
#include "turn/routing/disambiguator.h"

#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/json.h"
#include "core/log.h"
#include "support/loopback_server.h"

using namespace std::chrono_literals;
using disambiguator::Verdict;

namespace {

// Builds the smallest messages-API reply that classify accepts: one text block whose text is the
// model's answer, read as content[0].text.
std::string text_reply(const std::string& text) {
  core::Json body = {{"id", "msg_1"},
                     {"content", core::Json::array({{{"type", "text"}, {"text", text}}})},
                     {"stop_reason", "end_turn"}};
  return core::to_compact(body);
}

// Defaults give a 200 JSON reply, so a case only has to set what differs, usually just the body.
struct Served {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

// One server answering every request with the same reply and remembering the last request.
class Service {
 public:
  // The reply is captured by value because the handler outlives the constructor's argument. The
  // handler runs on the server's threads, so the recorded request is written under mutex_ and read
  // back through the locked getters.
  explicit Service(Served reply) {
    server_.http.Post("/v1/messages", [this, reply](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        body_ = req.body;
        content_type_ = req.get_header_value("content-type");
      }
      res.status = reply.status;
      res.set_content(reply.body, reply.content_type);
    });
    // Started only after the route is registered, so no request can arrive before the handler
    // exists.
    server_.start();
  }

  [[nodiscard]] std::string base_url() const { return server_.base_url(); }
  [[nodiscard]] std::string body() {
    std::lock_guard lock(mutex_);
    return body_;
  }
  [[nodiscard]] std::string content_type() {
    std::lock_guard lock(mutex_);
    return content_type_;
  }

 private:
  tavro_test::LoopbackServer server_;
  std::mutex mutex_;
  std::string body_;
  std::string content_type_;
};

TEST(Disambiguator, RepliesMeaningNoteTurnTheRequestIntoANoteAnythingElseKeepsTheRoute) {
  struct Case {
    std::string reply;
    Verdict verdict;
  };
  // Matching trims whitespace, ignores case and allows a trailing period. "No" is a prefix of
  // "note" but still keeps the route, and an empty or blank answer also falls back to Agent.
  const Case cases[] = {
      {"NOTE.", Verdict::Note}, {"note", Verdict::Note},   {" Note.\n", Verdict::Note}, {"AGENT", Verdict::Agent},
      {"", Verdict::Agent},     {"No", Verdict::Agent},    {"  \n", Verdict::Agent},
  };
  for (const auto& c : cases) {
    // A fresh server for each case, so each classify sees only that case's reply.
    Service service({.body = text_reply(c.reply)});
    auto verdict = disambiguator::Disambiguator(service.base_url()).classify("keep this for later");
    ASSERT_TRUE(verdict.has_value()) << c.reply << ": " << verdict.error();
    EXPECT_EQ(*verdict, c.verdict) << c.reply;
  }
}

TEST(Disambiguator, SendsOneSmallHaikuRequestWithThePrompt) {
  Service service({.body = text_reply("NOTE")});
  // Quotes and a backslash make the request body's JSON escaping matter: parsing it back must
  // yield exactly build_prompt of this text.
  const std::string transcript = R"(the "blue" key is in C:\keys for later)";
  // The trailing slash on the base URL must still reach /v1/messages, since the server answers no
  // other path and the call has to succeed.
  ASSERT_TRUE(disambiguator::Disambiguator(service.base_url() + "/").classify(transcript).has_value());

  EXPECT_EQ(service.content_type(), "application/json");
  auto body = core::parse_json(service.body());
  ASSERT_TRUE(body.has_value()) << service.body();
  const core::Json expected = {
      {"model", "claude-haiku-4-5"},
      {"max_tokens", 5},
      {"messages", core::Json::array({{{"role", "user"}, {"content", disambiguator::build_prompt(transcript)}}})},
  };
  // The whole body is compared, so any extra field or a different model or token limit fails.
  EXPECT_EQ(*body, expected);
}

TEST(Disambiguator, EachFailureHasItsOwnMessage) {
  struct Case {
    Served served;
    std::string message;  // exact, or the start of it when `prefix_only`
    bool prefix_only = false;
  };
  // A non-2xx status yields "API error <status>: <body>" with the body verbatim, whatever its
  // content type. A 200 that is not JSON gives the parse prefix. Every JSON shape without a string
  // at content[0].text gives one shared message: an empty array, no content, a non-text block or a
  // number as text.
  const Case cases[] = {
      {{.status = 500, .body = "upstream exploded", .content_type = "text/plain"},
       "disambiguator API error 500: upstream exploded"},
      {{.status = 429, .body = R"({"error":"rate_limit"})"}, R"(disambiguator API error 429: {"error":"rate_limit"})"},
      {{.body = "<html>busy</html>", .content_type = "text/html"}, "disambiguator JSON parse: ", true},
      {{.body = R"({"content":[]})"}, "disambiguator: missing content[0].text"},
      {{.body = R"({"id":"m"})"}, "disambiguator: missing content[0].text"},
      {{.body = R"({"content":[{"type":"tool_use","id":"t"}]})"}, "disambiguator: missing content[0].text"},
      {{.body = R"({"content":[{"type":"text","text":7}]})"}, "disambiguator: missing content[0].text"},
  };
  for (const auto& c : cases) {
    Service service(c.served);
    auto verdict = disambiguator::Disambiguator(service.base_url()).classify("keep this for later");
    ASSERT_FALSE(verdict.has_value()) << c.served.body;
    if (c.prefix_only) {
      EXPECT_TRUE(verdict.error().starts_with(c.message)) << verdict.error();
      // The error must be longer than the prefix, so the parser's own message follows it.
      EXPECT_GT(verdict.error().size(), c.message.size()) << "the parse error is named";
    } else {
      EXPECT_EQ(verdict.error(), c.message);
    }
  }
}

TEST(Disambiguator, NoAnswerWithinTheTimeOutIsAnHttpError) {
  tavro_test::LoopbackServer server;
  std::promise<void> release;
  // A shared_future is copyable, which the stored request handler needs. A plain future is
  // move-only.
  auto released = release.get_future().share();
  server.http.Post("/v1/messages", [released](const httplib::Request&, httplib::Response& res) {
    // Holds the reply back for far longer than the client's 300 ms timeout.
    released.wait_for(30s);
    res.set_content(text_reply("NOTE"), "application/json");
  });
  server.start();
  auto verdict = disambiguator::Disambiguator(server.base_url(), 300ms).classify("keep this for later");
  // Releases the blocked handler once classify has returned, so stopping the server does not wait
  // out the 30 s.
  release.set_value();
  ASSERT_FALSE(verdict.has_value());
  EXPECT_TRUE(verdict.error().starts_with("disambiguator HTTP error: ")) << verdict.error();
  EXPECT_NE(verdict.error().find("timed out"), std::string::npos) << verdict.error();
}

TEST(Disambiguator, NoServerIsAnHttpError) {
  // The probe binds a port and frees it when destroyed at the end of the block. Nothing listens
  // there afterwards, so the connection itself fails.
  int closed_port;
  {
    tavro_test::LoopbackServer probe;
    probe.start();
    closed_port = probe.port();
  }
  auto verdict =
      disambiguator::Disambiguator("http://127.0.0.1:" + std::to_string(closed_port)).classify("keep this for later");
  ASSERT_FALSE(verdict.has_value());
  EXPECT_TRUE(verdict.error().starts_with("disambiguator HTTP error: ")) << verdict.error();
}

TEST(Disambiguator, RunsOnTheBlockingPoolForCoroutines) {
  Service service({.body = text_reply("NOTE.")});
  const disambiguator::Disambiguator client(service.base_url());
  core::Runtime runtime(2);
  std::promise<core::Result<Verdict>> result;
  // The arguments are coroutine parameters rather than captures, so the coroutine frame holds
  // them. The references stay valid because the main thread blocks on the future until set_value
  // has run.
  runtime.spawn([](const disambiguator::Disambiguator& client, core::Runtime& runtime,
                   std::promise<core::Result<Verdict>>& out) -> boost::asio::awaitable<void> {
    out.set_value(co_await client.classify_async(runtime, "jot the door code for later"));
  }(client, runtime, result));
  auto verdict = result.get_future().get();
  ASSERT_TRUE(verdict.has_value()) << verdict.error();
  EXPECT_EQ(*verdict, Verdict::Note);
}

TEST(Disambiguator, LogsTheVerdictWithTheTranscriptShortenedAndQuoted) {
  // Debug is enabled because the Agent verdict is logged at debug level while a Note is logged at
  // info.
  core::log::init_with_filter("tavro_lib=debug");
  auto& logger = core::log::logger(core::log::target::dispatch);
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  sink->set_pattern("%l %v");
  logger.sinks().push_back(sink);

  const std::string long_note = "remember \"gate\" code is 4711 " + std::string(80, 'x');
  // Worked through: the prefix is 29 characters, so 77 kept characters leave 48 x's before "...".
  // The two leading spaces are gone, and the quotes appear escaped because the transcript is
  // logged quoted.
  const std::string shown = "remember \\\"gate\\\" code is 4711 " + std::string(77 - 29, 'x') + "...";
  {
    Service note({.body = text_reply("NOTE")});
    ASSERT_TRUE(disambiguator::Disambiguator(note.base_url()).classify("  " + long_note).has_value());
    Service agent({.body = text_reply("AGENT")});
    ASSERT_TRUE(disambiguator::Disambiguator(agent.base_url()).classify("the door\nis open for later").has_value());
  }
  // The sink is removed and the default filter restored before the assertions, so a failing check
  // cannot leave this sink attached for later tests.
  std::erase(logger.sinks(), sink);
  core::log::init_with_filter(core::log::kDefaultFilter);

  auto lines = sink->last_formatted();
  for (auto& line : lines) {
    while (!line.empty() && line.back() == '\n') line.pop_back();
  }
  // The ring buffer keeps 8 lines, but equality demands exactly these two. Any other line on the
  // dispatch logger during the block fails the test.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "info Disambiguator: classified as Note (transcript: \"" + shown + "\")",
                       "debug Disambiguator: classified as Agent (transcript: \"the door\\nis open for later\")",
                   }));
}

}  // namespace
