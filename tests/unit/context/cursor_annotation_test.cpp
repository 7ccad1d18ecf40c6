// What the annotation draws, pixel by pixel, on small flat frames: checked before encoding
// through draw_cursor_trail, and once through the JPEG round trip.
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "context/trails/cursor_annotation.h"
#include "context/image/jpeg.h"
#include "support/log_capture.h"

namespace {

namespace ca = context::cursor_annotation;
using context::capture_session::CursorEventType;
using context::capture_session::CursorPoint;
using context::image::Image;
using Rgb = std::array<int, 3>;

constexpr int kGrey = 100;
constexpr Rgb kBackground{kGrey, kGrey, kGrey};
// Far enough away that neither the marker nor the crosshair reaches the picture.
const CursorPoint kCursorAway{-1000, -1000, 0, CursorEventType::Move};

Image flat(int width, int height) {
  Image image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<std::size_t>(width) * height * 4, kGrey);
  return image;
}

Rgb pixel(const Image& image, int x, int y) {
  const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {p[0], p[1], p[2]};
}

CursorPoint move(double x, double y, std::uint64_t t) { return {x, y, t, CursorEventType::Move}; }
CursorPoint click(double x, double y, std::uint64_t t) { return {x, y, t, CursorEventType::Click}; }

Image drawn(const std::vector<CursorPoint>& trail, const CursorPoint& cursor, int width = 120, int height = 100) {
  Image image = flat(width, height);
  ca::draw_cursor_trail(image, trail, cursor, 0, 0, 1.0);
  return image;
}

struct Expect {
  int x, y;
  Rgb rgb;
};

void expect_pixels(const Image& image, std::initializer_list<Expect> expected) {
  for (const auto& e : expected) {
    EXPECT_EQ(pixel(image, e.x, e.y), e.rgb) << "at (" << e.x << "," << e.y << ")";
  }
}

// Blend by hand: c' = trunc(a/255 × colour + (1 − a/255) × c), repeated once per step whose 3 × 3
// square covers the pixel. Opacity 200 for the newest segment; for (0,100,200) ms the first
// segment's end is halfway, so 200 × (1 − 0.8 × 0.5) = 120.
TEST(CursorTrail, SegmentsBlendTheirColourFadingFromOldToNew) {
  const Image image = drawn({move(10, 50, 0), move(30, 50, 100), move(50, 50, 200)}, kCursorAway);
  expect_pixels(image, {
      {9, 50, {79, 141, 169}},    // left of the first step: one blend at 120
      {9, 49, {79, 141, 169}},    // the square is 3 × 3
      {20, 51, {62, 175, 225}},   // inside the old segment: three blends at 120
      {40, 50, {56, 187, 246}},   // inside the newest segment: three blends at 200
      {51, 50, {65, 169, 216}},   // right of the last step: one blend at 200
      {52, 50, kBackground},
      {40, 52, kBackground},
  });
  EXPECT_EQ(image.pixels[(50 * 120 + 40) * 4 + 3], 255);  // alpha set where blended
}

TEST(CursorTrail, ASegmentWithAClickIsRedAndEachClickGetsTwoRings) {
  // A pause on the button: both samples where the click was, so the rings stand alone.
  const Image image = drawn({move(60, 50, 0), click(60, 50, 10)}, kCursorAway);
  const Rgb outer{255, 255, 0}, inner{255, 200, 0};
  expect_pixels(image, {
      {61, 50, {247, 100, 100}},  // the segment, red at 200, blended twice (both steps on the same pixel)
      {60 + 12, 50, outer}, {60 + 10, 50, outer}, {60, 50 - 11, outer},  // d² from 100 to 144
      {60 + 13, 50, kBackground}, {60 + 9, 50, kBackground},            // 169 and 81: neither ring
      {60 + 8, 50, inner}, {60, 50 + 6, inner}, {60 - 7, 50, inner},     // d² from 36 to 64
      {60 + 5, 50, kBackground},
      {60 + 6, 50 + 6, kBackground},  // 72: between the rings
      {60 + 8, 50 + 8, outer},        // 128
  });
}

TEST(CursorTrail, StepsOf251MsOrMoreAreNotDrawn) {
  struct Case {
    std::uint64_t gap;
    bool drawn;
  };
  for (auto [gap, is_drawn] : {Case{250, true}, Case{251, false}, Case{0, true}}) {
    const Image image = drawn({move(10, 20, 1000), move(40, 20, 1000 + gap)}, kCursorAway);
    EXPECT_EQ(pixel(image, 25, 20) != kBackground, is_drawn) << gap;
  }
  // Samples out of order count as no gap at all.
  EXPECT_NE(pixel(drawn({move(10, 20, 1000), move(40, 20, 200)}, kCursorAway), 25, 20), kBackground);
}

TEST(CursorTrail, SegmentsWithAnEndOutsideThePictureAreLeftOut) {
  const Image image = drawn({move(10, 20, 0), move(200, 20, 50), move(10, 30, 100), move(50, 30, 150)}, kCursorAway);
  EXPECT_EQ(pixel(image, 60, 20), kBackground);
  EXPECT_NE(pixel(image, 30, 30), kBackground);
}

TEST(CursorMarker, TintedDiscYellowRingAndCrosshairBars) {
  const Image image = drawn({}, move(60, 50, 0));
  const Rgb tinted{194, 39, 39};  // (100 × 100 + 156 × 255) / 256, 100 × 100 / 256
  const Rgb yellow{255, 255, 0}, red{255, 0, 0};
  expect_pixels(image, {
      {60, 50, tinted}, {60 + 16, 50, tinted}, {60 - 11, 50 + 11, tinted},  // d² ≤ 256
      {60 + 17, 50, yellow}, {60, 50 - 20, yellow}, {60 + 14, 50 + 14, yellow},  // 256 < d² ≤ 400
      {60 + 15, 50 + 15, kBackground},  // 450
      {60 + 21, 50, kBackground}, {60 + 23, 50 + 2, kBackground},
      {60 + 24, 50 + 2, red}, {60 + 40, 50 - 2, red}, {60 - 24, 50, red}, {60, 50 + 30, red}, {60 - 2, 50 - 40, red},
      {60 + 41, 50, kBackground}, {60 + 24, 50 + 3, kBackground}, {60 + 3, 50 + 30, kBackground},
  });
}

TEST(CursorMarker, ClipsAtThePictureEdges) {
  // Only the right arm of the crosshair reaches in: x from −30 + 24 to −30 + 40.
  const Image image = drawn({}, move(-30, 5, 0));
  expect_pixels(image, {{0, 3, {255, 0, 0}}, {10, 7, {255, 0, 0}}, {11, 5, kBackground}, {0, 8, kBackground}});
}

TEST(CursorTrail, OnePointDrawsNoSegmentNorRingButStillTheMarker) {
  const Image image = drawn({click(20, 20, 0)}, move(80, 60, 0));
  EXPECT_EQ(pixel(image, 20, 20), kBackground);
  EXPECT_EQ(pixel(image, 20 + 12, 20), kBackground);
  EXPECT_EQ(pixel(image, 80, 60), (Rgb{194, 39, 39}));
  EXPECT_EQ(pixel(image, 80 + 30, 60), (Rgb{255, 0, 0}));
}

TEST(CursorMarker, ACursorFarOutsideChangesOnlyWhatTheTrailCovers) {
  for (const CursorPoint& far : {move(1e12, -1e12, 0), move(-5e9, 40, 0), move(std::nan(""), 1e300, 0)}) {
    const Image image = drawn({move(10, 10, 0), move(20, 10, 30)}, far, 60, 40);
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const bool on_trail = x >= 9 && x <= 21 && y >= 9 && y <= 11;
        if (on_trail) continue;
        ASSERT_EQ(pixel(image, x, y), kBackground) << x << "," << y << " cursor " << far.x << "," << far.y;
      }
    }
  }
}

TEST(AnnotationScale, DisplayWidthElseTheMainDisplaysPixels) {
  struct Case {
    int image_width;
    double display_width;
    std::uint32_t main_pixels;
    double scale;
  };
  const Case cases[] = {
      {1600, 1920, 9999, 1600.0 / 1920},  // the display width wins when known
      {3024, 1512, 0, 2.0},
      {2200, 0, 0, 1.0}, {2201, 0, 0, 2.0},  // nothing known: a guess by size
      {3024, 0, 1512, 2.0}, {4000, 0, 1512, 2.0},  // whole part of the ratio
      {1966, 0, 1512, 1.0}, {1965, 0, 1512, 1.0},  // 1.3003 and 1.2996: both 1
      {1920, 0, 1920, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(ca::annotation_scale(c.image_width, c.display_width, c.main_pixels), c.scale)
        << c.image_width << " " << c.display_width << " " << c.main_pixels;
  }
}

// Through the JPEG codec: a 200-pixel frame of a 100-point display at (1000, 20), so two pixels a
// point. Quality 85 with halved chroma
// keeps colours within a few tens of steps in the middle of a bar.
TEST(AnnotateWithCursorTrail, MapsGlobalPointsThroughOriginAndScaleAndEncodes) {
  const Image frame = flat(200, 150);
  auto jpeg = context::image::encode_jpeg(frame.view(), 95);
  ASSERT_TRUE(jpeg);
  tavro_test::LogCapture log("tavro_lib::context::cursor_annotation");
  auto annotated = ca::annotate_with_cursor_trail(*jpeg, {}, move(1030, 60, 0), 1000, 20, 100);
  ASSERT_TRUE(annotated);
  auto decoded = context::image::decode_jpeg(*annotated);
  ASSERT_TRUE(decoded);
  auto near = [&](int x, int y, Rgb want) {
    const Rgb got = pixel(*decoded, x, y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 30) << "at (" << x << "," << y << ") channel " << c;
  };
  near(60, 80, {194, 39, 39});        // the marker's centre: (2 × 30, 2 × 40)
  near(60 + 32, 80, {255, 0, 0});     // a crosshair bar
  near(60, 80 - 32, {255, 0, 0});
  near(60 + 50, 80, kBackground);
  EXPECT_TRUE(log.contains(fmt::format("debug Encoded annotated JPEG: {}B", annotated->size())));
}

TEST(AnnotateWithCursorTrail, GivesNothingForBytesItCannotRead) {
  tavro_test::LogCapture log("tavro_lib::context::cursor_annotation");
  const std::vector<std::uint8_t> text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  EXPECT_FALSE(ca::annotate_with_cursor_trail(text, {}, kCursorAway, 0, 0, 100));
  const std::vector<std::uint8_t> broken = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
  EXPECT_FALSE(ca::annotate_with_cursor_trail(broken, {}, kCursorAway, 0, 0, 100));
  EXPECT_FALSE(ca::annotate_with_cursor_trail({}, {}, kCursorAway, 0, 0, 100));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("warning Failed to guess image format: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("warning Failed to decode image: ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("warning Failed to guess image format: ")) << lines[2];
}

}  // namespace
