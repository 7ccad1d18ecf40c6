// Stages 2 and 3 of the selection review against a loopback hosted-AI service that answers each
// request from a script, in order, and keeps what it was sent.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "context/image/jpeg.h"
#include "context/review/storyboard_selection.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"

namespace sel = context::storyboard_selection;
using core::Json;
using namespace std::chrono_literals;

namespace {

// One scripted answer: the model text wrapped in an envelope when status is 200, sent after the
// delay, with stop_reason copied into the envelope.
struct Reply {
  std::string text;  // the model's text, or the raw body when status is not 200
  int status = 200;
  std::chrono::milliseconds delay{0};
  std::string stop_reason = "end_turn";
};

class ScriptedService {
 public:
  explicit ScriptedService(std::deque<Reply> script) : script_(std::move(script)) {
    // Every request is recorded before a reply is chosen, and the script is consumed in arrival
    // order; an exhausted script answers status 599 with body "unscripted request", so an extra
    // request shows up as a failure.
    server_.http.Post("/v1/messages", [this](const httplib::Request& request, httplib::Response& response) {
      Reply reply;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(Json::parse(request.body));
        if (script_.empty()) {
          reply = {"unscripted request", 599};
        } else {
          reply = script_.front();
          script_.pop_front();
        }
      }
      // The delay runs outside the lock, so a slow reply does not hold up recording or answering
      // other requests.
      std::this_thread::sleep_for(reply.delay);
      response.status = reply.status;
      if (reply.status == 200) {
        Json body{{"content", Json::array({{{"type", "text"}, {"text", reply.text}}})},
                  {"stop_reason", reply.stop_reason}};
        response.set_content(body.dump(), "application/json");
      } else {
        response.set_content(reply.text, "application/json");
      }
    });
    server_.start();
  }

  [[nodiscard]] std::string base_url() const { return server_.base_url(); }
  // Returns a copy taken under the lock, safe to read while the server thread may still be
  // writing.
  [[nodiscard]] std::vector<Json> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  tavro_test::LoopbackServer server_;
  std::mutex mutex_;
  std::deque<Reply> script_;
  std::vector<Json> requests_;
};

// The content blocks of a recorded request.
const Json& content(const Json& request) { return request["messages"][0]["content"]; }
// Text of the last content block of a request, which holds the closing instructions the tests
// search.
std::string last_text(const Json& request) { return content(request).back()["text"].get<std::string>(); }

// Ten frames 500 ms apart, twelve words, the pointer every 33 ms.
struct Turn {
  std::vector<audio::TimedWord> words;
  std::vector<context::capture_session::SessionFrame> frames;
  std::vector<context::capture_session::CursorPoint> cursor;
  std::vector<context::capture_session::SourceSample> sources{{"Editor", "report.odt", std::nullopt, 0}};
  context::frame_trails::FrameTrails trails;
  std::uint64_t duration_ms = 5000;

  // Word i spans i*400 to i*400+300 ms, so word 3 "bigger" ends at 1500. Frame i is a flat 64×48
  // picture of grey level 20*i taken at i*500 ms, and its trail window runs from 250 ms before to
  // 249 ms after, clamped at 0: frame 0 gets 0–249, frame 2 gets 750–1249. The pointer samples at
  // t=0,33,…,4983 with x = t % 64.
  Turn() {
    const char* spoken[] = {"Make", "this", "heading", "bigger", "and", "then", "move", "the", "legend", "below",
                            "the", "chart"};
    for (std::uint64_t i = 0; i < 12; ++i) words.push_back({spoken[i], i * 400, i * 400 + 300});
    for (std::uint64_t i = 0; i < 10; ++i) {
      context::image::Image picture{std::vector<std::uint8_t>(64 * 48 * 4, static_cast<std::uint8_t>(20 * i)), 64, 48};
      frames.push_back({context::image::encode_jpeg(picture.view(), 80).value(), i * 500, {0, 0, 64, 48}});
      trails.windows.emplace_back(i * 500 > 250 ? i * 500 - 250 : 0, i * 500 + 249);
    }
    for (std::uint64_t t = 0; t < duration_ms; t += 33) cursor.push_back({double(t % 64), 10, t});
  }
};

// Issue 0 is near frames 0-5 (candidates 0…5), issue 1 near frames 3-9.
Json intent_map() {
  // speech_ranges index words: 0–3 is "Make this heading bigger" and 6–11 is "move the legend
  // below the chart", matching kPhrases.
  auto issue = [](std::string target, std::uint64_t s, std::uint64_t e, std::uint64_t from, std::uint64_t to) {
    return Json{{"target", target}, {"observation", "seen"}, {"requested_change", "change it"},
                {"speech_ranges", {{{"start", s}, {"end", e}}}}, {"visual_ranges", {{{"from_ms", from}, {"to_ms", to}}}},
                {"uncertainty", ""}};
  };
  return Json::array({issue("heading", 0, 3, 0, 1000), issue("legend", 6, 11, 3000, 4000)});
}

// One pick object per frame for the given issue, all with the same verified flag.
std::string picks(std::uint64_t issue, std::vector<std::uint64_t> frames, bool verified = true) {
  Json out = Json::array();
  for (auto f : frames) {
    out.push_back({{"issue_id", issue}, {"frame", f}, {"target_verified", verified}, {"evidence", "the object"}});
  }
  return out.dump();
}

// Final review reply grouping issue 0 with frame 1 and issue 1 with frames 7 and 8.
const std::string kFinalBoth =
    R"([{"issues":[0],"frames":[1],"reason":"heading"},{"issues":[1],"frames":[7,8],"reason":"drag and drop"}])";

struct Run {
  std::optional<sel::Selection> selection;
  std::vector<Json> requests;
};

// Runs the whole selection against a fresh service and runtime and waits for it; requests are read
// only after the selection finished, so all of them are recorded. base replaces the service
// address, for example to aim at a closed port.
Run review(std::deque<Reply> script, std::optional<std::filesystem::path> replay_dir = std::nullopt,
           std::chrono::milliseconds timeout = cloud::kMessagesTimeout, std::optional<std::string> base = {}) {
  ScriptedService service(std::move(script));
  core::Runtime runtime(4);
  Turn turn;
  cloud::MessagesClient client(base.value_or(service.base_url()), timeout);
  auto done = boost::asio::co_spawn(
      runtime.executor(),
      sel::select_from_intent_map(runtime, intent_map(), turn.words, turn.frames, turn.cursor, turn.sources,
                                  turn.trails, turn.duration_ms, client, replay_dir),
      boost::asio::use_future);
  Run run{done.get(), {}};
  run.requests = service.requests();
  return run;
}

const std::vector<std::string> kPhrases{"Make this heading bigger", "move the legend below the chart"};

TEST(StoryboardSelectionReview, TwoIssuesVerifiedPicksAndFinalReview) {
  // The process id keeps the replay folder apart from other test processes sharing the temporary
  // directory.
  auto replay = std::filesystem::path(::testing::TempDir()) / ("review-" + std::to_string(::getpid()));
  std::filesystem::create_directories(replay);
  // The second reply is wrapped in a json code fence and lists frame 8 before 7, which the
  // selection must accept.
  auto run = review({{picks(0, {1})}, {"```json\n" + picks(1, {8, 7}) + "\n```"}, {kFinalBoth}}, replay);

  ASSERT_TRUE(run.selection);
  // Anchor times follow the words: heading spans word 0 start 0 to word 3 end 3*400+300 = 1500;
  // legend spans word 6 start 2400 to word 11 end 11*400+300 = 4700. Frames 7 and 8 come out in
  // ascending order.
  const std::vector<sel::Anchor> expected{{1, kPhrases[0], "Editor \u2014 report.odt", 0, 1500},
                                          {7, kPhrases[1], "Editor \u2014 report.odt", 2400, 4700},
                                          {8, kPhrases[1], "Editor \u2014 report.odt", 2400, 4700}};
  EXPECT_EQ(run.selection->anchors, expected);
  EXPECT_TRUE(run.selection->omissions.empty());

  ASSERT_EQ(run.requests.size(), 3u);
  for (const auto& request : run.requests) {
    EXPECT_EQ(request["model"], "claude-haiku-4-5-20251001");
    EXPECT_EQ(request["max_tokens"], 3500);
    EXPECT_EQ(request["system"], std::string(sel::kSystemPrompt));
  }
  // Issue 0: HEAD, four blocks for each of its six candidates, TAIL.
  const Json& first = content(run.requests[0]);
  // 2 + 4*6 = 26 blocks, consistent with six candidates offered for issue 0.
  ASSERT_EQ(first.size(), 2u + 4 * 6);
  EXPECT_TRUE(first[0]["text"].get<std::string>().starts_with(
      "Review ONLY issue_id=0. Its spoken reference: \"Make this heading bigger\". Full speech for context: Make this "
      "heading bigger and then move the legend below the chart\nProvisional issue: {\"target\":\"heading\""));
  EXPECT_EQ(first[1]["text"], sel::prompts::clean(0, 0));
  EXPECT_EQ(first[2]["type"], "image");
  EXPECT_TRUE(first[3]["text"].get<std::string>().starts_with(
      "Frame ID 0: CURSOR OVERLAY copy. Cyan lines and red/yellow markers are Tavro-generated interaction "
      "annotations, NOT document content, maps, diagrams, or performed edits. Frame 0 at 0ms. Source: Editor \u2014 "
      "report.odt. Red marker = cursor at this instant. Cyan trail = recorded movement over this view, 0\u2013231ms"));
  EXPECT_NE(last_text(run.requests[0]).find("Allowed original frame IDs are [0, 1, 2, 3, 4, 5]."), std::string::npos);
  EXPECT_NE(last_text(run.requests[1]).find("Allowed original frame IDs are [3, 4, 5, 6, 7, 8, 9]."),
            std::string::npos);
  // Final review: the picked frames ascending, four blocks each, then FINAL.
  const Json& final_content = content(run.requests[2]);
  // Three picked frames at four blocks each plus one closing block is 13; block 8 is the first
  // block of the third frame, frame 8 at 8*500 = 4000 ms.
  ASSERT_EQ(final_content.size(), 4u * 3 + 1);
  EXPECT_EQ(final_content[0]["text"], sel::prompts::clean(1, 500));
  EXPECT_EQ(final_content[8]["text"], sel::prompts::clean(8, 4000));
  const std::string final_text = last_text(run.requests[2]);
  EXPECT_TRUE(final_text.starts_with("Review the storyboard as ONE coherent request against the full speech: [0 @ "
                                     "0\u2013300ms] Make [1 @ 400\u2013700ms] this"));
  // The final prompt keeps each issue's picks in reply order, [8, 7], although the anchors ascend.
  EXPECT_NE(final_text.find("\nSelected frame IDs by issue index: [[1], [8, 7]]\n"), std::string::npos);

  // Replay files are named by stage (01 validation, 02 per-issue attempts, 03 final review) and by
  // request or response.
  for (const char* name : {"01-intent-map-validation.json", "02-issue-0-attempt-0-request.json",
                           "02-issue-1-attempt-0-response.json", "03-final-review-response.json"}) {
    EXPECT_TRUE(std::filesystem::exists(replay / name)) << name;
  }
  std::filesystem::remove_all(replay);
}

// Each case's replies are listed in request order: issue 0's attempts and repairs, then issue 1,
// then the final review; requests is the expected request count.
TEST(StoryboardSelectionReview, RepliesThatNeedRepairOrFailAnIssue) {
  const std::string unverified_note = "heading: Unverified or unoffered frame ID";
  struct Case {
    std::string name;
    std::deque<Reply> script;
    std::vector<std::uint64_t> heading_frames;  // anchored for issue 0
    std::vector<std::string> omissions;
    std::string log_line;
    std::size_t requests;
  };
  const std::string final_legend_only = R"([{"issues":[1],"frames":[7],"reason":"legend"}])";
  const std::string final_heading_empty =
      R"([{"issues":[0],"frames":[],"reason":"no verified frame"},{"issues":[1],"frames":[7],"reason":"legend"}])";
  // Cases that need a repair spend one extra request, so they total 4, while failures without a
  // repair total 3; "[1, 2]" holds no issue objects and is reported as answering a different
  // issue.
  const std::vector<Case> cases = {
      {"unverified pick, repaired unverified again",
       {{picks(0, {1}, false)}, {picks(0, {2}, false)}, {picks(1, {7})}, {final_heading_empty}},
       {},
       {unverified_note, "heading: no verified frame"},
       "warning Issue 0 selection needs repair: Unverified or unoffered frame ID",
       4},
      {"pick naming a frame that is not a candidate",
       {{picks(0, {9})}, {picks(0, {9})}, {picks(1, {7})}, {final_heading_empty}},
       {},
       {unverified_note, "heading: no verified frame"},
       "warning Intent issue 0 failed independently: Unverified or unoffered frame ID",
       4},
      {"malformed picks, then a valid repair",
       {{"[1, 2]"}, {picks(0, {2})}, {picks(1, {7})},
        {R"([{"issues":[0],"frames":[2],"reason":"heading"},{"issues":[1],"frames":[7],"reason":"legend"}])"}},
       {2},
       {},
       "warning Issue 0 selection needs repair: Response answered a different issue",
       4},
      {"unreadable JSON fails the issue",
       {{"[{\"issue_id\": 0, \"frame\": 1,"}, {picks(1, {7})}, {final_heading_empty}},
       {},
       {"heading: This target's AI review failed", "heading: no verified frame"},
       "warning Intent issue 0 failed independently: This target's AI review failed",
       3},
      {"no pick at first, a 24-frame sample on the second attempt",
       {{"[]"}, {picks(0, {9})}, {picks(1, {7})},
        {R"([{"issues":[0],"frames":[9],"reason":"heading"},{"issues":[1],"frames":[7],"reason":"legend"}])"}},
       {9},
       {},
       "info Intent issue 0 candidate selection: [9]",
       4},
      {"final review drops an issue",
       {{picks(0, {1})}, {picks(1, {7})}, {final_legend_only}},
       {},
       {"heading: Final review for this target was missing or invalid; no unverified screenshot was substituted."},
       "warning Final review for issue 0 is missing, conflicting, or invalid; other issues retained",
       3},
      {"output limit reached",
       {{picks(0, {1}), 200, 0ms, "max_tokens"}, {picks(1, {7})}, {final_heading_empty}},
       {},
       {"heading: This target's AI review failed", "heading: no verified frame"},
       "warning Storyboard 02-issue-0-attempt-0 response exceeded its output limit; refusing a partial review",
       3},
  };
  for (const auto& c : cases) {
    // A fresh log capture per case, so one case's lines cannot satisfy the next case's check.
    tavro_test::LogCapture log(sel::kLogTarget);
    auto run = review(c.script);
    ASSERT_TRUE(run.selection) << c.name;
    std::vector<std::uint64_t> heading;
    for (const auto& anchor : run.selection->anchors) {
      // Issue 0's frames are collected in order; every other anchor must be the legend's frame 7.
      if (anchor.phrase == kPhrases[0]) heading.push_back(*anchor.frame_index);
      else EXPECT_EQ(anchor.frame_index, 7u) << c.name;
    }
    EXPECT_EQ(heading, c.heading_frames) << c.name;
    EXPECT_EQ(run.selection->omissions, c.omissions) << c.name;
    EXPECT_TRUE(log.contains(c.log_line)) << c.name;
    EXPECT_EQ(run.requests.size(), c.requests) << c.name;
  }
}

TEST(StoryboardSelectionReview, RepairAndSecondAttemptRequests) {
  // Script: an invalid reply, a repair returning [], a second attempt returning [], then issue 1
  // and the final review, five requests in all.
  auto run = review({{"[1, 2]"}, {"[]"}, {"[]"}, {picks(1, {7})},
                     {R"([{"issues":[0],"frames":[],"reason":"absent"},{"issues":[1],"frames":[7],"reason":"legend"}])"}});
  ASSERT_TRUE(run.selection);
  ASSERT_EQ(run.requests.size(), 5u);
  // The repair repeats the first request and adds REPAIR.
  ASSERT_EQ(content(run.requests[1]).size(), content(run.requests[0]).size() + 1);
  EXPECT_EQ(last_text(run.requests[1]),
            "The prior response was invalid: Response answered a different issue. Answer only issue_id=0, using "
            "original frame IDs [0, 1, 2, 3, 4, 5]. Do not renumber or answer another issue. Return [] if unresolved.");
  // Attempt 1 offers the candidates with all ten frames (fewer than 24) added.
  EXPECT_EQ(content(run.requests[2]).size(), 2u + 4 * 10);
  EXPECT_NE(last_text(run.requests[2]).find("[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]"), std::string::npos);
  // Issue 0 found nothing, so its findings list is empty while issue 1's list starts with its
  // pick.
  EXPECT_NE(last_text(run.requests[4]).find("\nGrounded detail findings by issue: [[],[{\"issue_id\":1"),
            std::string::npos);
  EXPECT_EQ(run.selection->omissions, (std::vector<std::string>{"heading: absent"}));
}

TEST(StoryboardSelectionReview, FailingServiceGivesNoSelection) {
  struct Case {
    std::string name;
    std::deque<Reply> script;
    bool reachable;
    std::string log_line;
  };
  // An error body in the hosted service's error shape, used where status is not 200.
  const std::string error = R"({"type":"error","error":{"type":"api_error","message":"Internal server error"}})";
  const std::vector<Case> cases = {
      {"500 throughout", {{error, 500}, {error, 500}, {error, 500}}, true, "warning Storyboard 02-issue-0-attempt-0 HTTP 500"},
      {"500 without JSON", {{"oops", 500}, {"oops", 500}, {"oops", 500}}, true,
       "warning Storyboard 03-final-review returned an unreadable HTTP 500 response"},
      {"final review fails", {{picks(0, {1})}, {picks(1, {7})}, {error, 502}}, true,
       "warning Storyboard 03-final-review HTTP 502"},
      {"final review neither array nor envelope", {{picks(0, {1})}, {picks(1, {7})}, {R"({"groups":[],"note":"x"})"}},
       true,
       "warning Storyboard 03-final-review response parsing failed: Expected a final-review array or a single "
       "groups/document_objects envelope"},
      {"unreachable", {}, false, "warning Storyboard 02-issue-1-attempt-0 request failed (timeout=false; connection=true)"},
  };
  for (const auto& c : cases) {
    tavro_test::LogCapture log(sel::kLogTarget);
    // Port 9 (discard) on the loopback refuses connections.
    auto run = review(c.script, std::nullopt, cloud::kMessagesTimeout,
                      c.reachable ? std::nullopt : std::optional<std::string>("http://127.0.0.1:9"));
    // Every case here ends with no selection at all, not a partial one.
    EXPECT_FALSE(run.selection) << c.name;
    EXPECT_TRUE(log.contains(c.log_line)) << c.name;
  }
}

TEST(StoryboardSelectionReview, SlowServiceHitsTheTimeLimit) {
  tavro_test::LogCapture log(sel::kLogTarget);
  const auto limit = 400ms;
  // The first reply waits 1500 ms against a 400 ms limit; because the handler pops its script
  // entry before sleeping, the next entry still goes to issue 1's request.
  auto run = review({{picks(0, {1}), 200, 1500ms}, {picks(1, {7})},
                     {R"([{"issues":[1],"frames":[7],"reason":"legend"},{"issues":[0],"frames":[],"reason":"timed out"}])"}},
                    std::nullopt, limit);
  ASSERT_TRUE(run.selection);
  EXPECT_TRUE(log.contains("warning Storyboard 02-issue-0-attempt-0 request failed (timeout=true; connection=false)"));
  ASSERT_EQ(run.selection->anchors.size(), 1u);
  EXPECT_EQ(run.selection->anchors[0].frame_index, 7u);
  // Issue 0 gets two omissions: its failed review, then the final review's own reason.
  EXPECT_EQ(run.selection->omissions,
            (std::vector<std::string>{"heading: This target's AI review failed", "heading: timed out"}));
}

TEST(StoryboardSelectionReview, EmptyIntentMapAsksNothing) {
  // The service answers nothing; any request would receive the 599 reply and show up in
  // requests().
  ScriptedService service({});
  core::Runtime runtime(2);
  Turn turn;
  cloud::MessagesClient client(service.base_url());
  auto selection = boost::asio::co_spawn(
                       runtime.executor(),
                       sel::select_from_intent_map(runtime, Json::array(), turn.words, turn.frames, turn.cursor,
                                                   turn.sources, turn.trails, turn.duration_ms, client, std::nullopt),
                       boost::asio::use_future)
                       .get();
  ASSERT_TRUE(selection);
  EXPECT_TRUE(selection->anchors.empty());
  EXPECT_TRUE(selection->omissions.empty());
  // With no issues there is nothing to review, so no request reaches the service.
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
