// A turn recorded by the real capture session on Xvfb, the pointer dragged across a window and
// clicked by xdotool, turned into a focus screenshot: the trail and the marker must show up on
// the frame, where the pointer was. The screenshot is also kept as focus-screenshot.png in the
// build folder, to look at.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "context/capture/capture_session.h"
#include "context/image/jpeg.h"
#include "context/review/intent.h"
#include "context/capture/screenshot.h"
#include "core/runtime.h"
#include "support/x_session.h"

namespace {

using namespace std::chrono_literals;
using context::capture_session::CaptureSession;
using context::capture_session::CursorPoint;
using context::image::Image;
using Clock = std::chrono::steady_clock;

class FocusScreenshotOnScreen : public tavro_test::WithXSession<FocusScreenshotOnScreen> {
 public:
  static tavro_test::XSession::Options options() { return {.window_manager = true, .session_bus = true}; }
};

const std::uint8_t* at(const Image& image, int x, int y) {
  return image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
}

TEST_F(FocusScreenshotOnScreen, ShowsTheTrailAndTheMarkerWhereThePointerWent) {
  auto window = x_->launch(TAVRO_AX_TEST_WINDOW, {"--title", "Budget review", "--text", "totals for march",
                                                  "--at", "900", "440"});
  ASSERT_TRUE(window) << window.error();
  ASSERT_TRUE(x_->run("xdotool", {"mousemove", "--sync", "400", "500"}));
  std::this_thread::sleep_for(1s);  // the window mapped and drawn

  core::Runtime runtime;
  CaptureSession session(runtime);
  const auto turn_start = Clock::now();
  session.start_at({}, std::make_shared<std::atomic<bool>>(false), turn_start);
  auto since_start = [&] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - turn_start).count());
  };
  std::this_thread::sleep_for(700ms);
  // A hand sweeping right along y = 500 over the desktop into the window, then a click in the
  // window (a click on the bare desktop would take the focus from it and so change the screen).
  const std::uint64_t sweep_start = since_start();
  for (int x = 430; x <= 1000; x += 30) {
    ASSERT_TRUE(x_->run("xdotool", {"mousemove", "--sync", std::to_string(x), "500"}));
    std::this_thread::sleep_for(40ms);
  }
  // Held as a hand holds it: the pointer is sampled every 33 ms, a quicker click is not seen.
  ASSERT_TRUE(x_->run("xdotool", {"mousedown", "1"}));
  std::this_thread::sleep_for(150ms);
  ASSERT_TRUE(x_->run("xdotool", {"mouseup", "1"}));
  const std::uint64_t sweep_end = since_start();
  std::this_thread::sleep_for(800ms);
  session.finish_recording();
  const auto data = session.stop();
  ASSERT_GE(data.frames.size(), 3u);
  ASSERT_GE(data.cursor_points.size(), 20u);

  const std::vector<context::intent::Anchor> anchors{{std::nullopt, "this row", std::nullopt, sweep_start, sweep_end}};
  const auto intent = context::intent::resolve_intent_anchored(anchors, data.frames, 0);
  ASSERT_EQ(intent.clusters.size(), 1u);
  const auto shots = intent.focus_screenshots(data.frames, data.cursor_points);
  ASSERT_EQ(shots.size(), 1u);
  const auto& frame = data.frames.at(*intent.clusters[0].frame_index);
  ASSERT_NE(shots[0].jpeg, frame.jpeg) << "annotation failed";

  const std::filesystem::path jpeg = x_->folder() / "focus.jpg";
  std::ofstream(jpeg, std::ios::binary)
      .write(reinterpret_cast<const char*>(shots[0].jpeg.data()), static_cast<std::streamsize>(shots[0].jpeg.size()));
  const std::string png = std::string(TAVRO_BINARY_DIR) + "/focus-screenshot.png";
  EXPECT_TRUE(x_->run("convert", {jpeg.string(), png}));

  const Image before = context::image::decode_jpeg(frame.jpeg).value();
  const Image after = context::image::decode_jpeg(shots[0].jpeg).value();
  ASSERT_EQ(after.width, 1600);
  const double scale = 1600.0 / 1920.0;
  const int row = static_cast<int>(500 * scale);

  // The sweep: nearly every column along it changed colour (towards the trail's sky blue, over
  // the black desktop and the white window alike), and the rows well above it are as they were
  // (outside the marker's reach).
  const CursorPoint* cursor = &data.cursor_points.front();
  for (const auto& p : data.cursor_points) {
    auto gap = [&](const CursorPoint& q) { return q.timestamp_ms > frame.timestamp_ms ? q.timestamp_ms - frame.timestamp_ms : frame.timestamp_ms - q.timestamp_ms; };
    if (gap(p) < gap(*cursor)) cursor = &p;
  }
  const int cx = static_cast<int>(cursor->x * scale), cy = static_cast<int>(cursor->y * scale);
  int columns = 0, changed = 0, unchanged_above = 0;
  for (int x = static_cast<int>(440 * scale); x <= static_cast<int>(990 * scale); ++x) {
    if (std::abs(x - cx) <= 45) continue;  // the marker and crosshair
    ++columns;
    const std::uint8_t* was = at(before, x, row);
    const std::uint8_t* now = at(after, x, row);
    if (std::abs(now[0] - was[0]) + std::abs(now[1] - was[1]) + std::abs(now[2] - was[2]) > 60) ++changed;
    const std::uint8_t* above_was = at(before, x, row - 60);
    const std::uint8_t* above_now = at(after, x, row - 60);
    if (std::abs(above_now[2] - above_was[2]) < 12 && std::abs(above_now[0] - above_was[0]) < 12) ++unchanged_above;
  }
  ASSERT_GT(columns, 200);
  EXPECT_GT(changed, columns * 8 / 10) << changed << " of " << columns;
  EXPECT_GT(unchanged_above, columns * 9 / 10) << unchanged_above << " of " << columns;

  // The marker: red-tinted at the pointer's place at the frame's moment, a red bar 30 px out.
  const std::uint8_t* centre = at(after, cx, cy);
  EXPECT_GT(centre[0], 140) << "at " << cx << "," << cy;
  EXPECT_LT(centre[1], 110);
  const std::uint8_t* bar = at(after, cx, cy - 30);
  EXPECT_GT(bar[0], 200);
  EXPECT_LT(bar[1], 60);
  EXPECT_LT(bar[2], 60);

  // The click at the end of the sweep: its yellow outer ring, 11 px above it.
  const auto click = std::ranges::find(data.cursor_points, context::capture_session::CursorEventType::Click,
                                       &CursorPoint::event_type);
  ASSERT_NE(click, data.cursor_points.end());
  const int kx = static_cast<int>(click->x * scale), ky = static_cast<int>(click->y * scale);
  ASSERT_GT(std::abs(kx - cx), 60) << "the marker covers the click";
  const std::uint8_t* ring = at(after, kx, ky - 11);
  EXPECT_GT(ring[0], 180);
  EXPECT_GT(ring[1], 150);
  EXPECT_LT(ring[2], 100);
}

// Frames without a display width are scaled by the main display's pixel width, read from XRandR.
TEST_F(FocusScreenshotOnScreen, MainDisplayWidthComesFromThePrimaryMonitor) {
  EXPECT_EQ(context::screenshot::main_display_pixel_width(), 1920u);
}

}  // namespace
