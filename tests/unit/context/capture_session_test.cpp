#include "context/capture/capture_session.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using context::capture_session::CaptureSession;
using context::capture_session::CaptureSessionData;
using context::capture_session::Clock;
using context::capture_session::CursorEventType;
using context::capture_session::FrameTiming;
using context::capture_session::SessionSources;
using context::screenshot::DisplayCapture;

constexpr std::string_view kTarget = "tavro_lib::context::capture_session";

TEST(FrameTiming, ExistsOnlyForInstantsInOrder) {
  const Clock::time_point t0 = Clock::now();
  auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
  struct Case {
    const char* what;
    int requested, started, finished, delivered;
    bool exists;
  };
  const Case cases[] = {
      {"in order", 10, 12, 40, 41, true},
      {"all equal", 5, 5, 5, 5, true},
      {"requested before the turn", -1, 12, 40, 41, false},
      {"acquisition before the request", 10, 9, 40, 41, false},
      {"acquisition ends before it starts", 10, 12, 11, 41, false},
      {"delivered before acquired", 10, 12, 40, 39, false},
  };
  for (const auto& c : cases) {
    DisplayCapture capture{.jpeg = {}, .capture_started = at(c.started), .capture_finished = at(c.finished), .bounds = {}};
    const auto timing = FrameTiming::from_capture(t0, at(c.requested), capture, at(c.delivered));
    EXPECT_EQ(timing.has_value(), c.exists) << c.what;
  }
  DisplayCapture capture{.jpeg = {}, .capture_started = t0 + 12'999us, .capture_finished = t0 + 40'500us, .bounds = {}};
  const auto timing = FrameTiming::from_capture(t0, t0 + 10ms, capture, t0 + 41'999us);
  ASSERT_TRUE(timing);
  EXPECT_EQ(*timing, (FrameTiming{10, 12, 40, 41}));  // whole milliseconds, cut towards zero
}

TEST(RecordingContext, IsTheLastSourceSampleDatedWithinTheTurn) {
  CaptureSessionData data;
  const auto empty = data.recording_context();
  EXPECT_EQ(empty.timestamp, std::chrono::system_clock::time_point{});
  EXPECT_FALSE(empty.active_app);

  data.wall_clock_start = std::chrono::system_clock::time_point{} + 1000s;
  data.sources.push_back({.app_name = "Files", .window_title = "Home", .document_url = std::nullopt, .timestamp_ms = 100});
  data.sources.push_back({.app_name = "Text Editor", .window_title = "notes.txt", .document_url = "file:///notes.txt",
                          .timestamp_ms = 1500});
  const auto snapshot = data.recording_context();
  EXPECT_EQ(snapshot.active_app, "Text Editor");
  EXPECT_EQ(snapshot.window_title, "notes.txt");
  EXPECT_EQ(snapshot.document_url, "file:///notes.txt");
  EXPECT_FALSE(snapshot.active_app_bundle);
  EXPECT_FALSE(snapshot.selected_text);
  EXPECT_EQ(snapshot.timestamp, data.wall_clock_start + 1500ms);
}

// A pointer that plays a script of samples (the last one repeats) and counts how often it was read.
class ScriptedPointer final : public platform::PointerProbe {
 public:
  explicit ScriptedPointer(std::shared_ptr<std::deque<platform::PointerSample>> script) : script_(std::move(script)) {}
  std::optional<platform::PointerSample> sample() override {
    if (script_->size() > 1) {
      auto next = script_->front();
      script_->pop_front();
      return next;
    }
    return script_->front();
  }

 private:
  std::shared_ptr<std::deque<platform::PointerSample>> script_;
};

struct Fakes {
  std::atomic<int> captures{0};
  std::atomic<int> snapshots{0};
  std::shared_ptr<std::deque<platform::PointerSample>> pointer =
      std::make_shared<std::deque<platform::PointerSample>>(std::deque<platform::PointerSample>{{10, 20, false}});

  SessionSources sources() {
    SessionSources s;
    s.capture_frame = [this](core::Runtime& runtime, double quality) -> boost::asio::awaitable<core::Result<DisplayCapture>> {
      EXPECT_DOUBLE_EQ(quality, 0.4);
      ++captures;
      auto grab = [] {
        DisplayCapture capture;
        capture.capture_started = Clock::now();
        capture.jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
        capture.capture_finished = Clock::now();
        capture.bounds = {0, 0, 1920, 1080};
        return core::Result<DisplayCapture>(std::move(capture));
      };
      co_return co_await runtime.run_blocking(std::move(grab));
    };
    s.snapshot = [this]() -> core::Result<context::accessibility::ContextSnapshot> {
      ++snapshots;
      auto snapshot = context::accessibility::ContextSnapshot::empty_now();
      snapshot.active_app = "Text Editor";
      snapshot.window_title = "notes.txt";
      return snapshot;
    };
    s.open_pointer = [script = pointer]() -> std::unique_ptr<platform::PointerProbe> {
      return std::make_unique<ScriptedPointer>(script);
    };
    return s;
  }
};

TEST(CaptureSession, RecordsFramesSourcesAndPointerOfOneTurn) {
  core::Runtime runtime;
  Fakes fakes;
  // Pressed for three samples, released, pressed again: two clicks.
  *fakes.pointer = {{10, 20, false}, {11, 20, true}, {12, 20, true}, {13, 20, true}, {14, 20, false},
                    {15, 21, true},  {16, 22, false}};
  CaptureSession session(runtime, fakes.sources());
  auto paused = std::make_shared<std::atomic<bool>>(false);
  tavro_test::LogCapture logs(kTarget);
  session.start_at({}, paused, Clock::now());
  EXPECT_TRUE(session.is_active());
  std::this_thread::sleep_for(1200ms);
  session.finish_recording();
  EXPECT_TRUE(session.is_active());  // the data waits to be taken
  const CaptureSessionData data = session.stop();
  EXPECT_FALSE(session.is_active());

  // Ticks at 0, 500 and 1000 ms.
  ASSERT_EQ(data.frames.size(), 3u);
  ASSERT_EQ(data.timings.size(), data.frames.size());
  for (std::size_t i = 0; i < data.frames.size(); ++i) {
    EXPECT_EQ(data.frames[i].timestamp_ms, data.timings[i].acquired_ms);
    if (i > 0) {
      EXPECT_GT(data.frames[i].timestamp_ms, data.frames[i - 1].timestamp_ms);
    }
  }
  EXPECT_LT(data.frames[0].timestamp_ms, 100u);
  EXPECT_EQ(data.sources.size(), 3u);
  EXPECT_EQ(data.recording_context().window_title, "notes.txt");
  EXPECT_GE(data.duration_ms, 1200u);

  // ~30 a second; the first one near the start.
  EXPECT_GE(data.cursor_points.size(), 25u);
  EXPECT_LE(data.cursor_points.size(), 40u);
  EXPECT_LT(data.cursor_points.front().timestamp_ms, 50u);
  const auto clicks = std::ranges::count(data.cursor_points, CursorEventType::Click,
                                         &context::capture_session::CursorPoint::event_type);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(data.cursor_points[1].event_type, CursorEventType::Click);
  EXPECT_EQ(data.cursor_points[1].x, 11.0);
  EXPECT_EQ(data.cursor_points[2].event_type, CursorEventType::Move);

  EXPECT_TRUE(logs.contains("info Capture session started (2fps frames, 30Hz cursor)"));
  const auto lines = logs.lines();
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
    return line.starts_with("info Capture session stopped: 3 frames, ");
  }));

  // A second stop finds nothing left.
  const CaptureSessionData again = session.stop();
  EXPECT_TRUE(again.frames.empty());
  EXPECT_TRUE(again.cursor_points.empty());
  EXPECT_TRUE(again.sources.empty());
}

TEST(CaptureSession, RecordsNothingWhilePausedAndResumesAfter) {
  core::Runtime runtime;
  Fakes fakes;
  CaptureSession session(runtime, fakes.sources());
  auto paused = std::make_shared<std::atomic<bool>>(true);
  session.start_at({}, paused, Clock::now());
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(fakes.captures.load(), 0);
  EXPECT_EQ(fakes.snapshots.load(), 0);
  paused->store(false);
  std::this_thread::sleep_for(700ms);
  const CaptureSessionData data = session.stop();
  EXPECT_GE(data.frames.size(), 1u);
  EXPECT_GE(data.sources.size(), 1u);
  // Nothing from the paused part: the first point comes after it.
  ASSERT_FALSE(data.cursor_points.empty());
  EXPECT_GE(data.cursor_points.front().timestamp_ms, 690u);
}

TEST(CaptureSession, ReBasingStartsEmptyAndDropsTheOldTurnsLateFrame) {
  core::Runtime runtime;
  Fakes fakes;
  SessionSources sources = fakes.sources();
  // The first capture of the first turn arrives late, after the re-base.
  auto first = std::make_shared<std::atomic<bool>>(true);
  sources.capture_frame = [first](core::Runtime& runtime, double) -> boost::asio::awaitable<core::Result<DisplayCapture>> {
    const bool slow = first->exchange(false);
    auto grab = [slow] {
      DisplayCapture capture;
      capture.capture_started = Clock::now();
      if (slow) std::this_thread::sleep_for(400ms);
      capture.capture_finished = Clock::now();
      capture.jpeg = {slow ? std::uint8_t{1} : std::uint8_t{2}};
      return core::Result<DisplayCapture>(std::move(capture));
    };
    co_return co_await runtime.run_blocking(std::move(grab));
  };
  CaptureSession session(runtime, sources);
  auto paused = std::make_shared<std::atomic<bool>>(false);
  tavro_test::LogCapture logs(kTarget);
  session.start_at({}, paused, Clock::now());
  std::this_thread::sleep_for(150ms);
  std::vector<context::background::CapturedFrame> before(2);
  session.start_at(std::move(before), paused, Clock::now());
  EXPECT_TRUE(logs.contains("warning Capture session already active — re-basing onto the new turn"));
  std::this_thread::sleep_for(800ms);
  const CaptureSessionData data = session.stop();
  EXPECT_EQ(data.pre_activation_frames.size(), 2u);
  ASSERT_FALSE(data.frames.empty());
  for (const auto& frame : data.frames) EXPECT_EQ(frame.jpeg, std::vector<std::uint8_t>{2});
  EXPECT_LT(data.cursor_points.front().timestamp_ms, 50u);
}

TEST(CaptureSession, KeepsAtMostFiveHundredFramesAndDropsFramesWithInconsistentTiming) {
  core::Runtime runtime;
  Fakes fakes;
  SessionSources sources = fakes.sources();
  sources.frame_period = 1ms;
  CaptureSession session(runtime, sources);
  session.start_at({}, nullptr, Clock::now());
  for (int i = 0; i < 200 && fakes.captures.load() < 520; ++i) std::this_thread::sleep_for(50ms);
  const CaptureSessionData data = session.stop();
  EXPECT_GE(fakes.captures.load(), 520);
  EXPECT_EQ(data.frames.size(), 500u);
  EXPECT_EQ(data.timings.size(), 500u);

  // An acquisition reported before the request is dropped, not stored with a made-up timing.
  SessionSources skewed = fakes.sources();
  skewed.capture_frame = [](core::Runtime&, double) -> boost::asio::awaitable<core::Result<DisplayCapture>> {
    DisplayCapture capture;
    capture.capture_started = Clock::now() - 1s;
    capture.capture_finished = Clock::now();
    co_return capture;
  };
  CaptureSession skewed_session(runtime, skewed);
  skewed_session.start_at({}, nullptr, Clock::now());
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(skewed_session.stop().frames.empty());
}

}  // namespace
