// The storyboard pipeline of one task on a real runtime and a real database file, against
// loopback stand-ins of the hosted AI service (answering each review stage from a script) and of
// the share service.
#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/application.h"
#include "app/pipeline/pipeline_job.h"
#include "context/image/jpeg.h"
#include "core/file_io.h"
#include "core/json.h"
#include "platform/fake/shell_fake.h"
#include "storyboard/share/bundle.h"
#include "support/log_capture.h"
#include "support/ai_request.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

// Host that every share-service link is built on; the same value is exported as
// TAVRO_SHARE_PUBLIC_HOST once the services start.
constexpr const char* kPublicHost = "files.share.test";
// Expected scene captions, taken from turn_context's timed words: issue 0's speech range 0–3
// covers "Make this heading bigger", and issue 1's range 6–11 covers "move the legend below the
// chart", so both ends are inclusive.
const std::vector<std::string> kPhrases{"Make this heading bigger", "move the legend below the chart"};

// What the hosted AI service answers, by the stage a request belongs to.
struct AiScript {
  // Any value other than 200 makes every AI request, whatever its stage, get that status and an
  // error body instead of a scripted answer.
  int status = 200;
  std::string intent_map = "[]";
  std::string recent_activity = "I was editing the quarterly report.";
  // Not owned; the handler waits on it after releasing the mutex, so the gate must stay alive
  // until it is opened.
  tavro_test::Gate* hold_intent_map = nullptr;  // holds the stage-1 answer until opened
  // Depth 3, for example, appends `,"extra":[[[]]]` to the stage-1 reply; 0 leaves the reply
  // untouched.
  std::size_t intent_map_body_depth = 0;        // nests an extra field of the stage-1 reply this deep
};

// The share service: valid links for whatever was sent, or a refusal; it can hold its answer.
struct ShareScript {
  int status = 200;
  tavro_test::Gate* hold = nullptr;
};

// One pair of loopback services for the whole process: the app reads its service addresses once.
class Services {
 public:
  // Built on first use and never deleted, so both servers and the exported addresses outlive every
  // test in the process.
  static Services& get() {
    static Services* services = new Services();
    return *services;
  }

  // Each test calls this first: it swaps in new scripts and clears the request log and upload
  // count, so later checks see only that test's traffic.
  void script(AiScript ai, ShareScript share) {
    std::lock_guard lock(mutex_);
    ai_ = std::move(ai);
    share_ = share;
    ai_requests_.clear();
    uploads_ = 0;
  }
  // Returns a copy, so callers can iterate over it while the server thread keeps appending.
  std::vector<Json> ai_requests() {
    std::lock_guard lock(mutex_);
    return ai_requests_;
  }
  int uploads() {
    std::lock_guard lock(mutex_);
    return uploads_;
  }

 private:
  Services() {
    // Every request body is logged before its status is checked, so requests answered with an
    // error still count toward ai_requests().
    ai_server_.http.Post("/v1/messages", [this](const httplib::Request& request, httplib::Response& response) {
      AiScript script;
      Json body = Json::parse(request.body);
      {
        std::lock_guard lock(mutex_);
        ai_requests_.push_back(body);
        // The script is copied under the lock and any gate is waited on after the lock is
        // released, so script() and ai_requests() never block behind a held answer.
        script = ai_;
      }
      response.status = script.status;
      if (script.status != 200) {
        response.set_content(R"({"error":"overloaded"})", "application/json");
        return;
      }
      // The stage is recognised from the prompt text, checked in this order. A request matching
      // none of the phrases gets "[]".
      const std::string all = tavro_test::request_text(body);
      std::string text = "[]";
      if (all.starts_with("These are OCR text snapshots")) {
        text = script.recent_activity;
      } else if (all.find("Review the storyboard as ONE coherent request") != std::string::npos) {
        // Grouping-stage answer: issue 0 is shown on frame 1 and issue 1 on frame 7, both inside
        // the visual ranges that two_issue_map gives them.
        text = R"([{"issues":[0],"frames":[1],"reason":"heading"},{"issues":[1],"frames":[7],"reason":"legend"}])";
      } else if (all.find("Review ONLY issue_id=0") != std::string::npos) {
        text = picks(0, 1);
      } else if (all.find("Review ONLY issue_id=1") != std::string::npos) {
        text = picks(1, 7);
      } else if (all.find("Build an INTENT MAP") != std::string::npos) {
        // The request is already logged when the answer is held, so while held ai_requests() holds
        // exactly this one stage-1 request.
        if (script.hold_intent_map) script.hold_intent_map->wait();
        text = script.intent_map;
      }
      // Messages-style reply with a single text content block and an end_turn stop reason.
      Json reply{{"content", Json::array({{{"type", "text"}, {"text", text}}})}, {"stop_reason", "end_turn"}};
      std::string reply_text = reply.dump();
      if (script.intent_map_body_depth > 0 && all.find("Build an INTENT MAP") != std::string::npos) {
        // Drops the closing brace of the dumped object, appends the deeply nested field, then
        // closes the object again; only stage-1 replies get this.
        reply_text.pop_back();
        reply_text += ",\"extra\":" + std::string(script.intent_map_body_depth, '[') +
                      std::string(script.intent_map_body_depth, ']') + "}";
      }
      response.set_content(reply_text, "application/json");
    });
    // Started only after the route is registered, so no request can arrive at a server without a
    // handler.
    ai_server_.start();

    share_server_.http.Post("/v1/storyboards", [this](const httplib::Request& request, httplib::Response& response) {
      ShareScript script;
      {
        std::lock_guard lock(mutex_);
        // Counted before the hold, so uploads() already reads 1 while the answer is still being
        // held.
        ++uploads_;
        script = share_;
      }
      if (script.hold) script.hold->wait();
      response.status = script.status;
      // One image link per scene sent; for 2 scenes the links end in shot-0.jpg and shot-1.jpg.
      // The links body is sent even when the status is a refusal.
      const std::size_t scenes = Json::parse(request.body)["scenes"].size();
      const std::string base = fmt::format("https://{}/shared/v1/9d3e1f7a-2b4c-4d5e-8f6a-7b8c9d0e1f2a/", kPublicHost);
      Json links{{"index_url", base + "storyboard.txt"}, {"image_urls", Json::array()}, {"pdf_url", base + "storyboard.pdf"}};
      for (std::size_t i = 0; i < scenes; ++i) links["image_urls"].push_back(fmt::format("{}shot-{}.jpg", base, i));
      response.set_content(links.dump(), "application/json");
    });
    share_server_.start();

    ::setenv("TAVRO_AI_BASE_URL", ai_server_.base_url().c_str(), 1);
    ::setenv("TAVRO_SHARE_BASE_URL", share_server_.base_url().c_str(), 1);
    ::setenv("TAVRO_SHARE_PUBLIC_HOST", kPublicHost, 1);
  }

  // A one-item answer for a per-issue review stage that places the issue on the given frame and
  // marks the target as verified.
  static std::string picks(int issue, int frame) {
    return Json::array({{{"issue_id", issue}, {"frame", frame}, {"target_verified", true}, {"evidence", "the object"}}})
        .dump();
  }

  // Everything from here down is shared between the server threads and the test thread and is
  // guarded by mutex_.
  tavro_test::LoopbackServer ai_server_, share_server_;
  std::mutex mutex_;
  AiScript ai_;
  ShareScript share_;
  std::vector<Json> ai_requests_;
  int uploads_ = 0;
};

// Two issues: "heading" over words 0–3 and 0–1000 ms, which covers frames 0–2, and "legend" over
// words 6–11 and 3000–4000 ms, which covers frames 6–8.
std::string two_issue_map() {
  auto issue = [](std::string target, int s, int e, int from, int to) {
    return Json{{"target", target}, {"observation", "seen"}, {"requested_change", "change it"},
                {"speech_ranges", {{{"start", s}, {"end", e}}}}, {"visual_ranges", {{{"from_ms", from}, {"to_ms", to}}}},
                {"uncertainty", ""}};
  };
  return Json::array({issue("heading", 0, 3, 0, 1000), issue("legend", 6, 11, 3000, 4000)}).dump();
}

// Ten frames 500 ms apart, twelve timed words, the pointer every 33 ms, and two screens of text
// from before the turn (the second a re-read of the first).
task_queue::TaskContext turn_context() {
  // Frames sit at i*500 ms, so the last frame is at 4500 ms, inside the 5000 ms duration.
  task_queue::TaskContext context;
  context::capture_session::CaptureSessionData capture;
  for (int i = 0; i < 10; ++i) {
    // Each frame is a solid grey of value 20+20*i, so from 20 to 200 and inside the byte range,
    // which keeps every frame distinct.
    context::image::Image picture{std::vector<std::uint8_t>(160 * 100 * 4, static_cast<std::uint8_t>(20 + 20 * i)), 160, 100};
    // value() throws if encoding fails, so a broken encoder shows up as an exception here and not
    // as a missing frame.
    capture.frames.push_back({context::image::encode_jpeg(picture.view(), 80).value(),
                              static_cast<std::uint64_t>(i) * 500, {0, 0, 160, 100}});
  }
  // 152 pointer samples from 0 to 4983 ms, with x wrapping across the 160-pixel width.
  for (std::uint64_t t = 0; t < 5000; t += 33) capture.cursor_points.push_back({double(t % 160), 10, t});
  // Source app and window title; the test expects these to be joined as "Editor — report.odt" in
  // the scene sources.
  capture.sources = {{"Editor", "report.odt", std::nullopt, 0}};
  // The second screen differs from the first only in its spacing, and the first test expects the
  // screen text to be sent just once.
  capture.pre_activation_frames = {{{}, "Quarterly report\nDraft 3", {}}, {{}, "  Quarterly   report Draft 3 ", {}}};
  capture.duration_ms = 5000;
  context.capture = std::move(capture);
  const char* spoken[] = {"Make", "this", "heading", "bigger", "and", "then", "move", "the", "legend", "below", "the", "chart"};
  std::vector<audio::TimedWord> words;
  // Word i spans i*400 to i*400+300 ms, so the twelfth word ends at 4700 ms.
  for (std::uint64_t i = 0; i < 12; ++i) words.push_back({spoken[i], i * 400, i * 400 + 300});
  context.words = std::move(words);
  context.snapshot.active_app = "Editor";
  context.snapshot.window_title = "report.odt";
  context.snapshot.selected_text = "Quarterly";
  return context;
}

class TaskPipelineTest : public ::testing::Test {
 protected:
  // Makes sure the loopback services exist and their addresses are exported before any test body
  // runs.
  TaskPipelineTest() { Services::get(); }
  void SetUp() override {
    // The XDG spec expects the runtime directory to belong to the user with mode 0700, so
    // permissions are set to owner-only and replace any others.
    fs::create_directories(home.path() / "run");
    fs::permissions(home.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    // Events arrive from the pipeline thread, so they are appended under the fixture mutex that
    // payloads() also takes.
    application.events.add_listener([this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mutex);
      events.push_back({std::string(name), payload});
    });
    application.services.track = [this](std::string_view name, const Json&) {
      std::lock_guard lock(mutex);
      tracked.emplace_back(name);
    };
    // ASSERT_TRUE here stops SetUp, and then the test body does not run without storage.
    auto opened = storage::Storage::open();
    ASSERT_TRUE(opened) << opened.error();
    application.app.storage = *opened;
  }

  // Queues a task with `context` (none: nothing stored) and starts its pipeline.
  app::TaskStart start(std::optional<task_queue::TaskContext> context, bool cancel_first = false) {
    // Holds the application lock while the task queue is used, the same lock finish() takes when
    // it reads task state.
    std::lock_guard lock(application.lock);
    auto task = application.app.tasks.enqueue("Make this heading bigger and then move the legend below the chart");
    EXPECT_TRUE(task) << task.error();
    if (context) application.app.tasks.store_context(task->id, std::move(*context));
    // The cancel flag is the queue's own flag for this task, so storing true here or later is seen
    // by the pipeline.
    app::TaskStart started{task->id, task->instruction, application.app.tasks.cancel_flag(task->id), "thread-0123456789"};
    // Set before the pipeline is spawned, which makes the first cancellation check fire.
    if (cancel_first) started.cancel->store(true);
    return started;
  }

  // Waits until the task finished and the assistant is back to Idle.
  task_queue::Task finish(const std::string& id) {
    // Polls for up to 30 s (3000 × 10 ms). It waits for both a final status and the Idle state,
    // because the status can settle before the assistant is back to Idle.
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard lock(application.lock);
        const auto* task = application.app.tasks.find(id);
        if (task && (task->status == task_queue::TaskStatus::Done || task->status == task_queue::TaskStatus::Failed) &&
            application.app.state == app::TavroState::Idle) {
          return *task;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    // On timeout it records a failure and returns a default Task, so the checks that follow fail
    // and do not hang.
    ADD_FAILURE() << "the task did not finish";
    return {};
  }

  // Payloads keep the order in which they were emitted.
  std::vector<Json> payloads(std::string_view name) {
    std::lock_guard lock(mutex);
    std::vector<Json> out;
    for (const auto& [event, payload] : events) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }
  std::string log_text() const {
    std::string out;
    for (const auto& line : log.lines()) out += line + "\n";
    return out;
  }
  // The task as the last task list sent to the page shows it.
  Json last_listed(const std::string& id) {
    const auto lists = payloads("tavro-tasks-updated");
    if (lists.empty()) return nullptr;
    for (const auto& task : lists.back()) {
      if (task["id"] == id) return task;
    }
    return nullptr;
  }
  // Counts every entry under the storyboards root; 0 when the root was never created.
  std::size_t storyboard_folders() const {
    const fs::path root = home.path() / ".tavro-lite/storyboards";
    if (!fs::exists(root)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(root), fs::directory_iterator()));
  }
  std::vector<std::string> thinking() {
    std::vector<std::string> out;
    for (const auto& p : payloads("tavro-thinking")) out.push_back(p.get<std::string>());
    return out;
  }

  // Members are built in declaration order: home comes before runtime_dir, which uses its path,
  // and both come before application, so XDG_RUNTIME_DIR is already set when the Application is
  // constructed.
  tavro_test::LogCapture log{"tavro_lib", 8192};
  tavro_test::TempHome home;
  tavro_test::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", (home.path() / "run").string()};
  platform::FakeShell shell;
  app::Application application{shell};
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::string> tracked;
};

TEST_F(TaskPipelineTest, SpokenScreenRequestBecomesAHostedStoryboard) {
  // Only the intent map is scripted; status 200, the default activity text and an unheld share
  // answer come from the defaults.
  Services::get().script({.intent_map = two_issue_map()}, {});
  const auto started = start(turn_context());
  app::spawn_task_pipeline(application, started);
  const auto task = finish(started.task_id);

  ASSERT_EQ(task.status, task_queue::TaskStatus::Done) << task.status_text.value_or("");
  const auto ready = payloads("tavro-storyboard-ready");
  ASSERT_EQ(ready.size(), 1u);
  const Json& event = ready[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : event.items()) keys.push_back(key);
  // Checks the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"task_id", "id", "link", "preview_url", "hosted", "upload_error",
                                            "clipboard_text", "screenshot_count"}));
  const std::string id = event["id"];
  auto bundle = share::load_bundle(id);
  ASSERT_TRUE(bundle) << bundle.error();
  const std::string base = fmt::format("https://{}/shared/v1/9d3e1f7a-2b4c-4d5e-8f6a-7b8c9d0e1f2a/", kPublicHost);
  // A hosted upload links to the share service's index and PDF, and leaves upload_error null.
  EXPECT_EQ(event, (Json{{"task_id", started.task_id},
                         {"id", id},
                         {"link", base + "storyboard.txt"},
                         {"preview_url", base + "storyboard.pdf"},
                         {"hosted", true},
                         {"upload_error", nullptr},
                         {"clipboard_text", bundle->clipboard_text},
                         {"screenshot_count", 2}}));

  EXPECT_EQ(bundle->scene_captions, kPhrases);
  EXPECT_EQ(bundle->scene_sources[0], "Editor \u2014 report.odt");
  EXPECT_EQ(bundle->transcript, started.instruction);
  EXPECT_EQ(bundle->system_context,
            "- Active app: Editor\n- Window: report.odt\n- Selected text: \"Quarterly\"\n");
  EXPECT_EQ(bundle->recent_activity, "I was editing the quarterly report.");
  EXPECT_TRUE(fs::exists(bundle->dir / "hosted-links.json"));
  EXPECT_EQ(task.completion_summary, base + "storyboard.txt\n---DONE---\n");

  // The same screen read twice before the turn is sent once.
  std::string activity_prompt;
  // The last request whose first message content is a plain string is taken as the recent-activity
  // prompt.
  for (const auto& request : Services::get().ai_requests()) {
    const Json& content = request["messages"][0]["content"];
    if (content.is_string()) activity_prompt = content.get<std::string>();
  }
  // The prompt ends with the screen text once, even though two pre-activation frames carried it.
  EXPECT_THAT(activity_prompt, testing::EndsWith("\n\nQuarterly report\nDraft 3"));

  // The full sequence of progress messages, in the order the page receives them.
  EXPECT_THAT(thinking(), testing::ElementsAre("Preparing response...", "Processing context...",
                                               "Reading your screen...",
                                               "Understanding your request and reviewing evidence\u2026",
                                               "Running tools...", "Building storyboard...", "Uploading storyboard..."));
  EXPECT_THAT(tracked, testing::Contains("task_completed"));
  EXPECT_TRUE(fs::exists(home.path() / "run/tavro-lite/tavro_cursor_trail.json"));
  EXPECT_TRUE(fs::exists(home.path() / "run/tavro-lite/tavro_focus_0.jpg"));
  // Each stage writes a timing line starting with the stopwatch sign followed by its stage name.
  for (const char* stage : {"summary_ocr=", "scene_select+intent=", "recent_activity=", "frames_annotate=",
                            "generate_bundle=", "upload="}) {
    EXPECT_THAT(log_text(), testing::HasSubstr(fmt::format("\u23f1 {}", stage)));
  }
  std::lock_guard lock(application.lock);
  // The stored title is the first eight words of the instruction.
  EXPECT_EQ(application.app.tasks.find(started.task_id)->title, "Make this heading bigger and then move the");
}

TEST_F(TaskPipelineTest, FailingServicesStillGiveAStoryboard) {
  // Both services fail with 500: the review and the activity summary cannot finish, and the upload
  // is refused.
  Services::get().script({.status = 500}, {.status = 500});
  const auto started = start(turn_context());
  app::spawn_task_pipeline(application, started);
  const auto task = finish(started.task_id);

  ASSERT_EQ(task.status, task_queue::TaskStatus::Done) << task.status_text.value_or("");
  const Json event = payloads("tavro-storyboard-ready").at(0);
  auto bundle = share::load_bundle(event["id"].get<std::string>());
  ASSERT_TRUE(bundle) << bundle.error();
  // With no review result, no screenshots are included, and the note says so.
  EXPECT_EQ(bundle->screenshot_count, 0u);
  EXPECT_THAT(bundle->system_context,
              testing::HasSubstr("- AI visual review could not finish. Screenshots were omitted rather than guessing."));
  EXPECT_EQ(bundle->recent_activity, "");
  EXPECT_EQ(event["hosted"], false);
  EXPECT_EQ(event["upload_error"], "Couldn't upload the storyboard. Retry upload, or use Copy image.");
  EXPECT_EQ(event["link"], bundle->share_link);
  // With no hosted upload, the link and the preview both fall back to a local file link.
  EXPECT_THAT(bundle->share_link, testing::StartsWith("file://"));
  EXPECT_EQ(event["preview_url"], event["link"]);
  EXPECT_FALSE(fs::exists(bundle->dir / "hosted-links.json"));
  EXPECT_THAT(log_text(), testing::HasSubstr("recent-activity summary HTTP 500"));
}

TEST_F(TaskPipelineTest, WithoutFramesTheNoteSaysSo) {
  Services::get().script(AiScript{}, ShareScript{});
  // A typed task with only a snapshot: no frames, so no AI request is made and the screen is not
  // read.
  task_queue::TaskContext typed;
  typed.snapshot.active_app = "Terminal";
  const auto started = start(std::move(typed));
  app::spawn_task_pipeline(application, started);
  ASSERT_EQ(finish(started.task_id).status, task_queue::TaskStatus::Done);
  auto bundle = share::load_bundle(payloads("tavro-storyboard-ready").at(0)["id"].get<std::string>());
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->system_context, "- Active app: Terminal\n- No screen frames were captured for this recording.\n");
  EXPECT_TRUE(Services::get().ai_requests().empty());
  EXPECT_THAT(thinking(), testing::Not(testing::Contains("Reading your screen...")));
}

TEST_F(TaskPipelineTest, WithoutStoredContextTheTaskFails) {
  // No context is stored for the task, so the pipeline ends it as Failed.
  const auto started = start(std::nullopt);
  app::spawn_task_pipeline(application, started);
  const auto task = finish(started.task_id);
  EXPECT_EQ(task.status, task_queue::TaskStatus::Failed);
  EXPECT_EQ(task.status_text, "No context available");
  EXPECT_THAT(log_text(), testing::HasSubstr("No context found for task " + started.task_id));
}

// Each check sits where stopping still saves work: before the review, between the review's
// requests, and after the bundle (saving the upload). Once the upload runs nothing is saved by
// stopping, so the storyboard is delivered.
TEST_F(TaskPipelineTest, CancellingStopsWhereItStillSavesWork) {
  // Where the cancel flag is set: before spawning, while stage 1 is held, when the Bundle stage
  // starts, or while the upload is held.
  enum class CancelAt { BeforeStart, Review, Bundle, Upload };
  struct Case {
    const char* name;
    CancelAt at;
    task_queue::TaskStatus status;
    std::string status_text;
    std::size_t ai_requests;  // requests the service saw
    int uploads;
    std::size_t folders;  // storyboard folders left on disk
  };
  // When cancelled at the bundle, the service has seen 5 requests: the activity summary, the
  // intent map, the grouping, and the two per-issue reviews.
  const std::vector<Case> cases = {
      {"before the pipeline starts", CancelAt::BeforeStart, task_queue::TaskStatus::Failed, "Cancelled", 0, 0, 0},
      {"while stage 1 of the review is answered", CancelAt::Review, task_queue::TaskStatus::Failed, "Cancelled", 1, 0, 0},
      {"while the bundle is written", CancelAt::Bundle, task_queue::TaskStatus::Failed, "Cancelled", 5, 0, 0},
      {"while the upload runs", CancelAt::Upload, task_queue::TaskStatus::Done, "Done", 5, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = home.path() / ".tavro-lite/storyboards";
    // Each case starts with an empty storyboard root, so folder counts belong to that case alone.
    fs::remove_all(root);
    tavro_test::Gate hold_review, hold_upload;
    AiScript ai{.intent_map = two_issue_map()};
    ShareScript share;
    // Only the gate for this case is wired into the scripts; the other services answer at once.
    if (c.at == CancelAt::Review) ai.hold_intent_map = &hold_review;
    if (c.at == CancelAt::Upload) share.hold = &hold_upload;
    Services::get().script(ai, share);
    const auto started = start(turn_context(), /*cancel_first=*/c.at == CancelAt::BeforeStart);
    app::pipeline::StageProbe probe;
    if (c.at == CancelAt::Bundle) {
      // The probe runs as each stage starts, and sets the flag as soon as the Bundle stage begins.
      probe = [flag = started.cancel](app::pipeline::Stage stage) {
        if (stage == app::pipeline::Stage::Bundle) flag->store(true);
      };
    }
    app::pipeline::spawn_task_pipeline(application, started, probe);
    if (c.at == CancelAt::Review) {
      // Waits up to 20 s for the held stage-1 request, then cancels before releasing it, so the
      // pipeline sees the flag once stage 1 returns.
      for (int i = 0; i < 2000 && Services::get().ai_requests().empty(); ++i) std::this_thread::sleep_for(10ms);
      ASSERT_EQ(Services::get().ai_requests().size(), 1u);
      started.cancel->store(true);
      hold_review.open();
    }
    if (c.at == CancelAt::Upload) {
      // The upload is held at the share service, so the cancel arrives while it is running.
      for (int i = 0; i < 2000 && Services::get().uploads() == 0; ++i) std::this_thread::sleep_for(10ms);
      ASSERT_EQ(Services::get().uploads(), 1);
      started.cancel->store(true);
      hold_upload.open();
    }
    const auto task = finish(started.task_id);
    EXPECT_EQ(task.status, c.status);
    EXPECT_EQ(task.status_text, c.status_text);
    EXPECT_EQ(Services::get().ai_requests().size(), c.ai_requests);
    EXPECT_EQ(Services::get().uploads(), c.uploads);
    EXPECT_EQ(storyboard_folders(), c.folders);
    // A storyboard-ready event is expected exactly when a folder is left on disk.
    EXPECT_EQ(payloads("tavro-storyboard-ready").size(), c.folders);
    if (c.folders == 1) {
      EXPECT_TRUE(fs::exists(fs::directory_iterator(root)->path() / "bundle.json"));
    }
    std::lock_guard lock(mutex);
    // Clears events so the next case's payload counts start from zero.
    events.clear();
  }
}

// Whatever escapes a stage ends the task all the same: Failed with the fault's message, the task
// list sent, the speech worker gone, the assistant Idle, and no half-written storyboard left.
TEST_F(TaskPipelineTest, AFaultInAnyStageStillEndsTheTask) {
  using app::pipeline::Stage;
  // Each case throws from the probe as one stage starts, testing both standard and non-standard
  // exceptions.
  struct Case {
    Stage stage;
    std::function<void()> fault;
    std::string status_text;
    std::size_t folders;  // a bundle written in full before the fault stays
  };
  const std::vector<Case> cases = {
      {Stage::Title, [] { throw std::runtime_error("database is locked"); }, "Error: database is locked", 0},
      {Stage::Summary, [] { throw std::bad_alloc(); }, "Error: std::bad_alloc", 0},
      {Stage::Review, [] { throw std::out_of_range("vector::_M_range_check"); }, "Error: vector::_M_range_check", 0},
      {Stage::Speech, [] { throw std::runtime_error("no speech engine"); }, "Error: no speech engine", 0},
      {Stage::Bundle, [] { throw std::runtime_error("cairo: out of memory"); }, "Error: cairo: out of memory", 0},
      {Stage::Upload, [] { throw 42; }, "Error: unknown failure", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stage));
    fs::remove_all(home.path() / ".tavro-lite/storyboards");
    Services::get().script({.intent_map = two_issue_map()}, {});
    const auto started = start(turn_context());
    app::pipeline::spawn_task_pipeline(application, started, [&c](Stage stage) {
      if (stage == c.stage) c.fault();
    });
    const auto task = finish(started.task_id);
    EXPECT_EQ(task.status, task_queue::TaskStatus::Failed);
    EXPECT_EQ(task.status_text, c.status_text);
    const Json listed = last_listed(started.task_id);
    ASSERT_TRUE(listed.is_object());
    EXPECT_EQ(listed["status"], "failed");
    EXPECT_EQ(listed["status_text"], c.status_text);
    // The speech worker must be gone after a fault in any stage.
    EXPECT_EQ(application.speech->workers.size(), 0u) << "the speech worker still runs";
    EXPECT_TRUE(payloads("tavro-storyboard-ready").empty());
    ASSERT_EQ(storyboard_folders(), c.folders);
    if (c.folders == 1) {
      EXPECT_TRUE(fs::exists(fs::directory_iterator(home.path() / ".tavro-lite/storyboards")->path() / "bundle.json"));
    }
    std::optional<std::string> stored;
    // The status text is also checked in storage, not just in memory or on the page.
    for (const auto& task : application.app.storage->load_all_tasks()) {
      if (task.id == started.task_id) stored = task.status_text;
    }
    EXPECT_EQ(stored, c.status_text);
    std::lock_guard lock(mutex);
    events.clear();
  }
}

// A reply nested 100,000 levels deep is kept in the turn's replay folder as an error record; the
// storyboard is built all the same.
TEST_F(TaskPipelineTest, ADeeplyNestedReplyIsRecordedAsAnError) {
  // A stage-1 reply nested 100,000 levels deep, far past the recorder's 255-level limit.
  Services::get().script({.intent_map_body_depth = 100000}, {});
  auto context = turn_context();
  const fs::path replay = home.path() / "replay";
  fs::create_directories(replay);
  // A replay folder makes the pipeline write request and response records for this turn.
  context.replay_dir = replay;
  const auto started = start(std::move(context));
  app::spawn_task_pipeline(application, started);
  ASSERT_EQ(finish(started.task_id).status, task_queue::TaskStatus::Done);

  auto record = core::read_file(replay / "01-intent-map-response.json");
  ASSERT_TRUE(record) << record.error();
  Json parsed = Json::parse(*record);
  EXPECT_EQ(parsed["status"], 200);
  // The status is still recorded, and the body is replaced by this error message.
  EXPECT_EQ(parsed["error"], "Response body nested deeper than 255 levels was not recorded");
  EXPECT_FALSE(parsed.contains("body"));
  EXPECT_TRUE(fs::exists(replay / "01-intent-map-request.json"));
}

TEST_F(TaskPipelineTest, AFifthRequestIsTakenOnceATaskHasFinished) {
  Services::get().script(AiScript{}, ShareScript{});
  std::vector<app::TaskStart> running;
  // Four queued tasks, each with an empty context and so no frames; a fifth is then refused while
  // all four are open.
  for (int i = 0; i < 4; ++i) running.push_back(start(task_queue::TaskContext{}));
  {
    std::lock_guard lock(application.lock);
    EXPECT_EQ(application.app.tasks.enqueue("one more").error(), "Let me finish what I have first.");
  }
  app::spawn_task_pipeline(application, running[0]);
  // Once one task finishes, a new request is accepted again.
  ASSERT_EQ(finish(running[0].task_id).status, task_queue::TaskStatus::Done);
  std::lock_guard lock(application.lock);
  EXPECT_TRUE(application.app.tasks.enqueue("one more"));
}

}  // namespace
