// From review anchors to focus spans, and from spans to annotated screenshots of small frames.
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "context/image/jpeg.h"
#include "context/review/intent.h"
#include "support/log_capture.h"

namespace {

using context::capture_session::CursorEventType;
using context::capture_session::CursorPoint;
using context::capture_session::SessionFrame;
using context::image::Image;
using context::intent::Anchor;
using context::intent::FocusCluster;
using context::intent::IntentContext;
using context::screenshot::Bounds;

// Used to check that a span moved by the offset saturates at the top of the range.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The frames carry no picture; anchoring reads only their times, and the bounds give one pixel a
// point.
std::vector<SessionFrame> frames_at(std::vector<std::uint64_t> times) {
  std::vector<SessionFrame> frames;
  for (auto t : times) frames.push_back(SessionFrame{{}, t, Bounds{0, 0, 200, 100}});
  return frames;
}

TEST(ResolveIntentAnchored, OneSpanPerAnchorWithItsFrameOrTheNearestToItsMiddle) {
  struct Case {
    const char* what;
    Anchor anchor;
    std::vector<std::uint64_t> frames;
    std::uint64_t offset;
    std::optional<FocusCluster> cluster;
  };
  // Middle of 1000 and 2000 is 1500, nearest frame 1400; the 0 to 100 span moved by 1950 has
  // middle 2000, frame 2; an end of 100 before a start of 900 becomes 900, nearer 1000 than 0;
  // kMax − 10 + 100 saturates to kMax; an anchor's own frame index is kept even past the frames;
  // blank phrases drop the anchor.
  const Case cases[] = {
      {"the anchor's frame, even past the end", {7, "this one", "frame 7", 100, 400}, {0, 500}, 0,
       FocusCluster{7, "this one", "frame 7", 100, 400}},
      {"nearest to the middle", {std::nullopt, "here", std::nullopt, 1000, 2000}, {0, 500, 1400, 1700}, 0,
       FocusCluster{2, "here", std::nullopt, 1000, 2000}},
      {"a tie goes to the first", {std::nullopt, "tie", std::nullopt, 1000, 1000}, {500, 1500}, 0,
       FocusCluster{0, "tie", std::nullopt, 1000, 1000}},
      {"the offset moves the span", {std::nullopt, "later", std::nullopt, 0, 100}, {0, 1000, 2000}, 1950,
       FocusCluster{2, "later", std::nullopt, 1950, 2050}},
      {"an end before the start becomes the start", {std::nullopt, "back", std::nullopt, 900, 100}, {0, 1000}, 0,
       FocusCluster{1, "back", std::nullopt, 900, 900}},
      {"one frame is always frame 0", {std::nullopt, "only", std::nullopt, 90000, 99000}, {10}, 0,
       FocusCluster{0, "only", std::nullopt, 90000, 99000}},
      {"no frames, no frame", {std::nullopt, "none", std::nullopt, 0, 10}, {}, 0,
       FocusCluster{std::nullopt, "none", std::nullopt, 0, 10}},
      {"saturating near the limit", {std::nullopt, "edge", std::nullopt, kMax - 10, kMax - 1}, {0, kMax}, 100,
       FocusCluster{1, "edge", std::nullopt, kMax, kMax}},
      {"spaces only", {1, "   ", std::nullopt, 0, 10}, {0}, 0, std::nullopt},
      {"white space only", {1, "\t\n \r", std::nullopt, 0, 10}, {0}, 0, std::nullopt},
      {"empty", {1, "", std::nullopt, 0, 10}, {0}, 0, std::nullopt},
      {"padded text is kept as it is", {1, "  it  ", std::nullopt, 0, 10}, {0}, 0,
       FocusCluster{1, "  it  ", std::nullopt, 0, 10}},
  };
  for (const auto& c : cases) {
    const auto frames = frames_at(c.frames);
    // Resolves a one-element span over this case's single anchor.
    const auto resolved = context::intent::resolve_intent_anchored(std::span(&c.anchor, 1), frames, c.offset);
    if (c.cluster) {
      ASSERT_EQ(resolved.clusters.size(), 1u) << c.what;
      EXPECT_EQ(resolved.clusters[0], *c.cluster) << c.what;
    } else {
      EXPECT_TRUE(resolved.clusters.empty()) << c.what;
    }
  }
}

TEST(ResolveIntentAnchored, KeepsTheAnchorsOrderAndLogsTheCount) {
  tavro_test::LogCapture log("tavro_lib::context::intent");
  // The whitespace anchor in the middle is dropped; the others keep their given order, not sorted
  // by time or frame.
  const std::vector<Anchor> anchors{{1, "second part", std::nullopt, 3000, 4000},
                                    {std::nullopt, " ", std::nullopt, 0, 1},
                                    {0, "first part", std::nullopt, 0, 1000}};
  const auto frames = frames_at({0, 3500});
  const auto resolved = context::intent::resolve_intent_anchored(anchors, frames, 0);
  ASSERT_EQ(resolved.clusters.size(), 2u);
  EXPECT_EQ(resolved.clusters[0].phrase, "second part");
  EXPECT_EQ(resolved.clusters[1].phrase, "first part");
  // An empty anchor list still logs a count, the "0 spans" line checked below.
  EXPECT_TRUE(context::intent::resolve_intent_anchored({}, frames, 0).clusters.empty());
  EXPECT_TRUE(log.contains("info Intent resolved (anchored): 2 spans"));
  EXPECT_TRUE(log.contains("info Intent resolved (anchored): 0 spans"));
}

// Focus screenshots of 200 × 100 grey frames of a display at (0, 0) 200 points wide: one pixel a
// point. A trail drawn across a row shows as blue (the move colour) on the grey.
class FocusScreenshots : public ::testing::Test {
 protected:
  // Flat grey 128 at quality 90, so all channels decode close to equal.
  static std::vector<std::uint8_t> grey_jpeg() {
    Image image;
    image.width = 200;
    image.height = 100;
    image.pixels.assign(200 * 100 * 4, 128);
    return context::image::encode_jpeg(image.view(), 90).value();
  }
  static Image decoded(const context::intent::FocusScreenshot& shot) { return context::image::decode_jpeg(shot.jpeg).value(); }
  // On grey the channels stay about equal after JPEG, so blue more than 40 above red can only come
  // from the blue trail colour.
  static bool trail_at(const Image& image, int x, int y) {
    const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
    return p[2] > p[0] + 40;  // RGB (56, 189, 248) blended over grey, however faintly
  }
  // Red well above green and blue, as in the marker's tinted disc and red crosshair bars, neither
  // of which plain grey or the blue trail reaches.
  static bool marker_at(const Image& image, int x, int y) {
    const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
    return p[0] > 170 && p[1] < 80 && p[2] < 80;
  }
  // A stroke along row y from x = 20 to 160, a point every 20 ms starting at `from`.
  static void stroke(std::vector<CursorPoint>& points, int y, std::uint64_t from) {
    // Eight samples from x = 20 to 160 in 20-pixel steps, covering `from` to `from` + 140 ms.
    for (int i = 0; i <= 7; ++i) points.push_back({20.0 + 20 * i, static_cast<double>(y), from + 20u * i, CursorEventType::Move});
  }
};

TEST_F(FocusScreenshots, TrailIsNarrowedToTheSpanWhenTheyOverlapElseTheWholeWindow) {
  // One frame at 1000 gives the window 0 to 2000, by the same rule the trail window tests check.
  const std::vector<SessionFrame> frames{{grey_jpeg(), 1000, Bounds{0, 0, 200, 100}}};  // window (0, 2000)
  std::vector<CursorPoint> points;
  stroke(points, 20, 100);   // 100–240 ms
  stroke(points, 80, 1500);  // 1500–1640 ms
  IntentContext context;
  // The first two spans each overlap one stroke only; the third lies outside the window, so the
  // whole window's trail is drawn instead.
  context.clusters = {
      {0, "the top stroke", std::nullopt, 50, 300},
      {0, "the bottom stroke", std::nullopt, 1400, 1700},
      {std::nullopt, "after the window: all of it", std::nullopt, 5000, 6000},
  };
  const auto shots = context.focus_screenshots(frames, points);
  ASSERT_EQ(shots.size(), 3u);
  struct Expect {
    bool top, bottom;
  };
  const Expect expected[] = {{true, false}, {false, true}, {true, true}};
  for (std::size_t i = 0; i < shots.size(); ++i) {
    const Image image = decoded(shots[i]);
    // x = 70 falls between samples 60 and 80, so it tests a drawn segment, not one sample's
    // square.
    EXPECT_EQ(trail_at(image, 70, 20), expected[i].top) << context.clusters[i].phrase;
    EXPECT_EQ(trail_at(image, 70, 80), expected[i].bottom) << context.clusters[i].phrase;
  }
}

TEST_F(FocusScreenshots, MarkerAtThePointNearestTheFrameTime) {
  const std::vector<SessionFrame> frames{{grey_jpeg(), 1000, Bounds{0, 0, 200, 100}},
                                         {grey_jpeg(), 3000, Bounds{0, 0, 200, 100}}};
  const std::vector<CursorPoint> points{{40, 50, 900, CursorEventType::Move},
                                        {100, 50, 1100, CursorEventType::Move},
                                        {160, 50, 2990, CursorEventType::Move}};
  IntentContext context;
  // The second cluster has no frame index; its shot is taken of the frame at 3000, where the 2990
  // sample is the nearest.
  context.clusters = {{0, "first", std::nullopt, 0, 10}, {std::nullopt, "second", std::nullopt, 2900, 3100}};
  const auto shots = context.focus_screenshots(frames, points);
  ASSERT_EQ(shots.size(), 2u);
  const Image first = decoded(shots[0]), second = decoded(shots[1]);
  EXPECT_TRUE(marker_at(first, 40, 50));  // 900 and 1100 are equally near 1000: the first wins
  EXPECT_FALSE(marker_at(first, 100, 50));
  EXPECT_TRUE(marker_at(second, 160, 50));
  // Without any pointer samples the marker sits at (0, 0).
  const auto unpointed = context.focus_screenshots(frames, {});
  ASSERT_EQ(unpointed.size(), 2u);
  EXPECT_TRUE(marker_at(decoded(unpointed[0]), 4, 4));
}

TEST_F(FocusScreenshots, SkipsClustersPastTheFramesAndKeepsUnreadableFramesAsTheyAre) {
  const std::vector<std::uint8_t> unreadable{'n', 'o', 'p', 'e'};
  const std::vector<SessionFrame> frames{{grey_jpeg(), 1000, Bounds{0, 0, 200, 100}},
                                         {unreadable, 1500, Bounds{0, 0, 200, 100}}};
  IntentContext context;
  // Frame index 5 is past the two frames, so that cluster gives no shot; the rest keep their
  // order, "broken" first, then "fine".
  context.clusters = {{5, "gone", std::nullopt, 0, 10}, {1, "broken", std::nullopt, 1400, 1600}, {0, "fine", std::nullopt, 0, 10}};
  const auto shots = context.focus_screenshots(frames, std::vector<CursorPoint>{{50, 50, 1000, CursorEventType::Move}});
  ASSERT_EQ(shots.size(), 2u);
  // The unreadable frame's bytes come back unchanged, not annotated and not left out.
  EXPECT_EQ(shots[0].jpeg, unreadable);
  EXPECT_TRUE(marker_at(decoded(shots[1]), 50, 50));
  // With no frames there are no shots at all.
  EXPECT_TRUE(context.focus_screenshots({}, {}).empty());
}

}  // namespace
