// One turn's recording on a real desktop: Xvfb with openbox and a GTK window in another process,
// the pointer moved and clicked by xdotool while the session runs on the real screen, pointer and
// window readers.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "context/capture/capture_session.h"
#include "context/image/jpeg.h"
#include "core/runtime.h"
#include "support/x_session.h"

namespace {

using namespace std::chrono_literals;
using context::capture_session::CaptureSession;
using context::capture_session::CursorEventType;
using context::capture_session::CursorPoint;

class CaptureSessionOnScreen : public tavro_test::WithXSession<CaptureSessionOnScreen> {
 public:
  static tavro_test::XSession::Options options() { return {.window_manager = true, .session_bus = true}; }
};

bool eventually(auto done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

TEST_F(CaptureSessionOnScreen, RecordsFramesThePointersClicksAndTheWindowWorkedIn) {
  auto window = x_->launch(TAVRO_AX_TEST_WINDOW, {"--title", "Budget review", "--text", "totals for march",
                                                  "--select", "0", "6", "--at", "200", "200"});
  ASSERT_TRUE(window) << window.error();
  ASSERT_TRUE(eventually([&] {
    auto found = x_->run("xdotool", {"search", "--onlyvisible", "--name", "Budget review"});
    return found && !found->empty();
  }));
  ASSERT_TRUE(x_->run("xdotool", {"mousemove", "--sync", "600", "600"}));

  core::Runtime runtime;
  CaptureSession session(runtime);
  auto paused = std::make_shared<std::atomic<bool>>(false);
  session.start_at({}, paused, std::chrono::steady_clock::now());
  // A person pointing: moves, two clicks into the window held as long as a hand holds them (a
  // click on the bare desktop would take the focus away from it), a rest.
  auto xdotool = [&](std::vector<std::string> args) { ASSERT_TRUE(x_->run("xdotool", std::move(args))); };
  std::this_thread::sleep_for(300ms);
  xdotool({"mousemove", "--sync", "260", "240"});
  std::this_thread::sleep_for(300ms);
  xdotool({"mousedown", "1"});
  std::this_thread::sleep_for(150ms);
  xdotool({"mouseup", "1"});
  std::this_thread::sleep_for(500ms);
  xdotool({"mousemove", "--sync", "300", "230"});
  std::this_thread::sleep_for(300ms);
  xdotool({"mousedown", "1"});
  std::this_thread::sleep_for(150ms);
  xdotool({"mouseup", "1"});
  std::this_thread::sleep_for(1000ms);
  session.finish_recording();
  const auto data = session.stop();

  // About two frames a second, each a JPEG of the whole 1920×1080 monitor, in time order.
  EXPECT_GE(data.frames.size(), 5u);
  EXPECT_LE(data.frames.size(), 8u);
  ASSERT_EQ(data.timings.size(), data.frames.size());
  for (std::size_t i = 0; i < data.frames.size(); ++i) {
    const auto& t = data.timings[i];
    EXPECT_LE(t.requested_ms, t.acquisition_start_ms);
    EXPECT_LE(t.acquisition_start_ms, t.acquired_ms);
    EXPECT_LE(t.acquired_ms, t.delivered_ms);
    EXPECT_EQ(data.frames[i].timestamp_ms, t.acquired_ms);
    EXPECT_EQ(data.frames[i].bounds, (context::screenshot::Bounds{0, 0, 1920, 1080}));
    const auto decoded = context::image::decode_jpeg(data.frames[i].jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 1600);
    if (i > 0) {
      EXPECT_GT(t.requested_ms, data.timings[i - 1].requested_ms);
    }
  }

  // Exactly the two clicks, where they were made.
  std::vector<CursorPoint> clicks;
  std::ranges::copy_if(data.cursor_points, std::back_inserter(clicks),
                       [](const CursorPoint& p) { return p.event_type == CursorEventType::Click; });
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].x, 260.0);
  EXPECT_EQ(clicks[0].y, 240.0);
  EXPECT_EQ(clicks[1].x, 300.0);
  EXPECT_EQ(clicks[1].y, 230.0);
  EXPECT_LT(clicks[0].timestamp_ms, clicks[1].timestamp_ms);
  EXPECT_GE(data.cursor_points.size(), 60u);  // about 30 a second over 3 s
  EXPECT_TRUE(std::ranges::is_sorted(data.cursor_points, {}, &CursorPoint::timestamp_ms));

  // The window the user worked in names every source sample.
  ASSERT_GE(data.sources.size(), 5u);
  for (const auto& source : data.sources) {
    EXPECT_EQ(source.window_title, "Budget review") << source.app_name.value_or("(no app)") << " at " << source.timestamp_ms;
  }
  EXPECT_EQ(data.recording_context().window_title, "Budget review");
  EXPECT_GE(data.duration_ms, 2500u);
}

}  // namespace
