/*
 * Checks the screenshot layer against a screen that the ScreenCapture fixture paints in known
 * colours: which display gets targeted, how grabs are scaled and encoded to JPEG, and how
 * thumbnails are resized. Each grab is decoded back and sampled with pixel and near, so a test
 * checks both the size and that the colours came through. The target follows the pointer, which
 * SplitMonitors moves between two side-by-side halves of the screen. The thumbnail tests need no
 * screen and build their picture in memory.
 */
#include <gtest/gtest.h>

#include "context/image/jpeg.h"
#include "context/capture/screenshot.h"
#include "screen_fixture.h"
#include "support/log_capture.h"

namespace {

using namespace screen_test;
using context::image::decode_jpeg;
using context::screenshot::Bounds;
using context::screenshot::DisplayTarget;
namespace shot = context::screenshot;

TEST_F(ScreenCapture, FastPathShrinksTheWholeScreenAndKeepsItsColours) {
  auto target = shot::active_display_target();
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->bounds, (Bounds{0, 0, kWidth, kHeight}));

  tavro_test::LogCapture log("tavro_lib::screenshot");
  auto capture = shot::capture_target_jpeg_impl(*target, 1600, 0.4);
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_LE(capture->capture_started, capture->capture_finished);
  EXPECT_EQ(capture->bounds, target->bounds);
  // The message gives the grabbed region at full size, not the scaled one, followed by the JPEG's
  // byte count, so it is built from the capture's own size.
  EXPECT_TRUE(log.contains(fmt::format("debug Captured display {} at (0,0) 3024x1964: {} bytes JPEG (q=0.4, max_px=1600)",
                                       target->display_id, capture->jpeg.size())));

  auto image = decode_jpeg(capture->jpeg);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1600);
  // The height is 1964 × 1600/3024 = 1039.15, kept as 1039 with the width at the cap.
  EXPECT_EQ(image->height, 1039);
  // Screen points scaled by 1600/3024, away from the colour edges.
  const double s = 1600.0 / kWidth;
  struct Point { int x, y; Rgb colour; };
  for (auto [x, y, colour] : {Point{50, 50, kRed}, Point{250, 250, kLime}, Point{1000, 1500, kRed},
                              Point{1600, 100, kBlue}, Point{2900, 1900, kBlue}}) {
    // The cast drops the fraction, so each sample lands at or just left of and above the scaled
    // point.
    const Rgb got = pixel(*image, static_cast<int>(x * s), static_cast<int>(y * s));
    EXPECT_TRUE(near(got, colour)) << x << "," << y << ": " << got[0] << " " << got[1] << " " << got[2];
  }
}

TEST_F(ScreenCapture, LargerSideIsCappedButNeverEnlarged) {
  struct Case {
    Bounds region;
    int width, height;
  };
  const Case cases[] = {
      {{0, 0, 1600, 900}, 1600, 900},    // at the cap: as grabbed
      {{0, 0, 1601, 900}, 1600, 899},    // one over: scaled
      {{0, 0, 900, 1601}, 899, 1600},    // the larger side may be the height
      {{200, 300, 800, 600}, 800, 600},  // smaller: never enlarged
  };
  for (const auto& c : cases) {
    // The region is passed straight in with display id 0, so the test checks only the scaling
    // rule, with no lookup of the real monitor.
    auto capture = shot::capture_target_jpeg_impl(DisplayTarget{c.region, 0}, 1600, 0.4);
    ASSERT_TRUE(capture) << capture.error();
    auto image = decode_jpeg(capture->jpeg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.width) << c.region.width << "x" << c.region.height;
    EXPECT_EQ(image->height, c.height) << c.region.width << "x" << c.region.height;
  }
}

TEST_F(ScreenCapture, TargetIsTheMonitorUnderThePointer) {
  SplitMonitors monitors;
  struct Case {
    int x, y;
    Bounds expected;
    Rgb colour;
  };
  const Case cases[] = {
      {200, 900, {0, 0, kWidth / 2, kHeight}, kRed},                // secondary
      {2500, 900, {kWidth / 2, 0, kWidth / 2, kHeight}, kBlue},    // primary
  };
  for (const auto& c : cases) {
    monitors.move_pointer(c.x, c.y);
    auto target = shot::active_display_target();
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->bounds, c.expected) << c.x;

    // A fresh two-thread runtime is made for each pointer position.
    core::Runtime runtime(2);
    // The target comes from the pointer moved just above, so the grab's bounds must match the half
    // that the pointer lies in.
    auto capture = run(runtime, shot::capture_display_jpeg_fast_with_metadata(runtime, 0.4));
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->bounds, c.expected);
    auto image = decode_jpeg(capture->jpeg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1232);  // 1512×1964 with its height capped at 1600
    EXPECT_EQ(image->height, 1600);
    // The point (1100, 1500) in the 1232×1600 image lies inside the half that was grabbed, and its
    // colour tells the two monitors apart.
    EXPECT_TRUE(near(pixel(*image, 1100, 1500), c.colour));
  }
}

TEST_F(ScreenCapture, MainDisplayComesWholeAtFullSize) {
  core::Runtime runtime(2);
  // This path neither scales nor crops: the decoded size must equal the whole screen, and pixels
  // are sampled at native coordinates.
  auto jpeg = run(runtime, shot::capture_display_jpeg(runtime));
  ASSERT_TRUE(jpeg) << jpeg.error();
  auto image = decode_jpeg(*jpeg);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, kWidth);
  EXPECT_EQ(image->height, kHeight);
  EXPECT_TRUE(near(pixel(*image, 200, 200), kLime));
  EXPECT_TRUE(near(pixel(*image, 3000, 10), kBlue));
}

TEST(Thumbnail, FitsTheBoxEnlargingAsWell) {
  context::image::Image picture{std::vector<std::uint8_t>(800 * 600 * 4), 800, 600};
  // The left half gets only red and the right half only blue, since the vector starts zeroed.
  for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
    const bool left = (i / 4) % 800 < 400;
    picture.pixels[i] = left ? 255 : 0;
    picture.pixels[i + 2] = left ? 0 : 255;
  }
  auto jpeg = context::image::encode_jpeg(picture.view(), 90);
  ASSERT_TRUE(jpeg);

  // 800×600 is enlarged to 1600×1200, so the aspect stays 4:3, and x = 400 and x = 1200 fall in
  // the middle of each colour.
  auto thumbnail = shot::thumbnail_jpeg(*jpeg, 1600);
  ASSERT_TRUE(thumbnail);
  auto image = decode_jpeg(*thumbnail);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1600);
  EXPECT_EQ(image->height, 1200);
  EXPECT_TRUE(near(pixel(*image, 400, 600), kRed));
  EXPECT_TRUE(near(pixel(*image, 1200, 600), kBlue));

  // With a box of 200 the same picture shrinks to 200×150.
  auto smaller = shot::thumbnail_jpeg(*jpeg, 200);
  ASSERT_TRUE(smaller);
  auto small_image = decode_jpeg(*smaller);
  ASSERT_TRUE(small_image);
  EXPECT_EQ(small_image->width, 200);
  EXPECT_EQ(small_image->height, 150);
}

TEST(Thumbnail, UndecodableInputGivesNothing) {
  const std::vector<std::uint8_t> not_jpeg{'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
  EXPECT_FALSE(shot::thumbnail_jpeg(not_jpeg, 1600));
  // An empty input fails in the same way as bytes that are not a JPEG.
  EXPECT_FALSE(shot::thumbnail_jpeg({}, 1600));
}

}  // namespace
