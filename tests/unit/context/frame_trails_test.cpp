// Views and trail windows over small synthetic frames. The frames are flat greys in whole
// 16 × 16 blocks at 256 × 144, so the JPEG codec at quality 100 gives every pixel back exactly
// and the fingerprint is the picture itself.
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "context/trails/frame_trails.h"
#include "context/image/jpeg.h"

namespace {

namespace ft = context::frame_trails;
using context::capture_session::SessionFrame;
using context::image::Image;
using context::screenshot::Bounds;
using Windows = std::vector<ft::TrailWindow>;

// Used to check that window bounds saturate at the top of the 64-bit range instead of wrapping
// round.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Mid grey fills every byte of a frame, alpha included; a changed block is kBase + delta, so the
// deltas used here (−100 to 100) keep every value between 28 and 228.
constexpr int kBase = 128;
// The bounds every frame gets unless a case says otherwise; a change of bounds alone is enough to
// start a new view.
const Bounds kDisplay{0, 0, 1920, 1080};

// `changed` blocks along the top row painted kBase + delta.
std::vector<std::uint8_t> frame_jpeg(int changed = 0, int delta = 0, int first_block = 0) {
  Image image;
  // The picture is made at the fingerprint's own size (256 × 144, as the Fingerprint tests check),
  // so sampling it down changes nothing.
  image.width = ft::kFingerprintWidth;
  image.height = ft::kFingerprintHeight;
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height * 4, kBase);
  // Block b covers x from 16b to 16b + 15 on rows 0 to 15, so frame_jpeg(3, 31) paints x 0 to 47;
  // first_block + changed must stay at most 16 to fit in the 256-pixel row.
  for (int block = first_block; block < first_block + changed; ++block) {
    for (int y = 0; y < 16; ++y) {
      for (int x = block * 16; x < block * 16 + 16; ++x) {
        std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(kBase + delta);
      }
    }
  }
  auto jpeg = context::image::encode_jpeg(image.view(), 100);
  // On a failed encode the test is marked failed and empty bytes are returned, which the code
  // under test then treats as an undecodable frame.
  EXPECT_TRUE(jpeg) << jpeg.error();
  return jpeg.value_or(std::vector<std::uint8_t>{});
}

SessionFrame frame(std::vector<std::uint8_t> jpeg, std::uint64_t t, Bounds bounds = kDisplay) {
  return SessionFrame{std::move(jpeg), t, bounds};
}

TEST(Fingerprint, FlatGreyBlocksComeBackExactly) {
  auto print = ft::fingerprint(frame_jpeg(3, 31));
  ASSERT_TRUE(print);
  ASSERT_EQ(print->rgb.size(), 256u * 144 * 3);
  // Index (y × 256 + x) × 3 + channel: the first check is the first painted pixel, the second the
  // blue of the last one (15, 47); row 16 and column 48 lie just outside the painted blocks.
  EXPECT_EQ(print->rgb[0], kBase + 31);
  EXPECT_EQ(print->rgb[(15 * 256 + 47) * 3 + 2], kBase + 31);
  EXPECT_EQ(print->rgb[(16 * 256 + 47) * 3], kBase);
  EXPECT_EQ(print->rgb[(0 * 256 + 48) * 3 + 1], kBase);
}

TEST(Fingerprint, StretchesAnyPictureToTheFullSizeByNearestSample) {
  // 400 × 100: left half black, right half white; the halves meet between columns 127 and 128.
  Image wide;
  wide.width = 400;
  wide.height = 100;
  wide.pixels.assign(400 * 100 * 4, 0);
  for (int y = 0; y < 100; ++y) {
    // Only RGB goes to 255 on the right half; alpha stays 0, and the fingerprint holds three bytes
    // a pixel.
    for (int x = 200; x < 400; ++x) std::fill_n(wide.pixels.begin() + (y * 400 + x) * 4, 3, 255);
  }
  auto print = ft::fingerprint(context::image::encode_jpeg(wide.view(), 100).value());
  ASSERT_TRUE(print);
  ASSERT_EQ(print->rgb.size(), 256u * 144 * 3);
  // Each fingerprint column stands for 400 / 256 = 1.5625 source columns, so column 100 samples
  // near source column 156 (black) and column 160 near 250 (white); the 10 and 245 limits allow
  // for codec noise.
  for (int y : {0, 71, 143}) {
    EXPECT_LT(print->rgb[(y * 256 + 100) * 3], 10) << y;
    EXPECT_GT(print->rgb[(y * 256 + 160) * 3], 245) << y;
  }
}

TEST(Fingerprint, NothingForBytesThatAreNoJpeg) {
  // Bytes that are not a JPEG and empty input both give no fingerprint rather than a blank one.
  EXPECT_FALSE(ft::fingerprint(std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(ft::fingerprint({}));
}

TEST(Fingerprint, BlocksDifferWithMoreThan32PixelsOffByMoreThan30) {
  // Paints the first `pixels` pixels of one 16 × 16 block in row order (i % 16 across, i / 16
  // down), setting a single channel to kBase + delta.
  struct Change {
    int block_x, block_y, pixels, channel, delta;
  };
  struct Case {
    const char* what;
    std::vector<Change> changes;
    int limit;
    int differing;
  };
  // Both limits are strict: 33 pixels off by 31 makes a block differ, while 32 pixels or a
  // difference of 30 does not; 17 + 16 pixels split over two blocks count nothing because the
  // count is per block; with five differing blocks and limit 3 the result is 3.
  const Case cases[] = {
      {"nothing", {}, 3, 0},
      {"33 pixels by 31", {{0, 0, 33, 0, 31}}, 3, 1},
      {"33 pixels by 30", {{0, 0, 33, 0, 30}}, 3, 0},
      {"32 pixels by 31", {{0, 0, 32, 0, 31}}, 3, 0},
      {"darker by 31, blue only", {{4, 8, 33, 2, -31}}, 3, 1},
      {"33 pixels split over two blocks", {{0, 0, 17, 1, 100}, {1, 0, 16, 1, 100}}, 3, 0},
      {"two blocks", {{0, 0, 256, 0, 100}, {15, 8, 256, 1, 100}}, 3, 2},
      {"five blocks, counting stops at three",
       {{0, 0, 40, 0, 50}, {1, 0, 40, 0, 50}, {2, 0, 40, 0, 50}, {3, 0, 40, 0, 50}, {4, 0, 40, 0, 50}}, 3, 3},
  };
  const ft::Fingerprint reference{std::vector<std::uint8_t>(256 * 144 * 3, kBase)};
  for (const auto& c : cases) {
    ft::Fingerprint changed = reference;
    for (const auto& change : c.changes) {
      for (int i = 0; i < change.pixels; ++i) {
        const int x = change.block_x * 16 + i % 16, y = change.block_y * 16 + i / 16;
        changed.rgb[static_cast<std::size_t>((y * 256 + x) * 3 + change.channel)] =
            static_cast<std::uint8_t>(kBase + change.delta);
      }
    }
    EXPECT_EQ(ft::differing_blocks(reference, changed, c.limit), c.differing) << c.what;
    // Swapping the arguments must give the same count, so darker and lighter changes weigh alike.
    EXPECT_EQ(ft::differing_blocks(changed, reference, c.limit), c.differing) << c.what << " (swapped)";
  }
}

// Two frames at 1000 and 1500: one view gives both (0, 2500); two give (0, 1250), (1250, 2500).
TEST(FrameTrails, SecondFrameStaysInTheViewOnlyWhenBoundsAndPictureMatch) {
  // Windows are (start, end) pairs, one per frame: one view spans 1000 − 1000 to 1500 + 1000; two
  // views meet halfway between 1000 and 1500.
  const Windows same{{0, 2500}, {0, 2500}}, split{{0, 1250}, {1250, 2500}};
  const std::vector<std::uint8_t> garbage{0xFF, 0xD8, 0xFF, 0x00, 0x01};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> first, second;
    Bounds second_bounds;
    // Refers to `same` or `split` above, which outlive the cases array.
    const Windows& windows;
  };
  // Two changed blocks keep one view and three split it; the 30 and 31 deltas repeat the per-pixel
  // threshold at frame level, and any undecodable frame, first or second, splits.
  const Case cases[] = {
      {"identical", frame_jpeg(), frame_jpeg(), kDisplay, same},
      {"two blocks changed", frame_jpeg(), frame_jpeg(2, 100), kDisplay, same},
      {"three blocks changed", frame_jpeg(), frame_jpeg(3, 100), kDisplay, split},
      {"three blocks lighter by 30", frame_jpeg(), frame_jpeg(3, 30), kDisplay, same},
      {"three blocks lighter by 31", frame_jpeg(), frame_jpeg(3, 31), kDisplay, split},
      {"three blocks darker by 31", frame_jpeg(), frame_jpeg(3, -31), kDisplay, split},
      {"another display", frame_jpeg(), frame_jpeg(), Bounds{1920, 0, 1920, 1080}, split},
      {"the display resized", frame_jpeg(), frame_jpeg(), Bounds{0, 0, 1920, 1200}, split},
      {"second undecodable", frame_jpeg(), garbage, kDisplay, split},
      {"first undecodable", garbage, frame_jpeg(), kDisplay, split},
      {"both undecodable", garbage, garbage, kDisplay, split},
  };
  for (const auto& c : cases) {
    const std::vector<SessionFrame> frames{frame(c.first, 1000), frame(c.second, 1500, c.second_bounds)};
    EXPECT_EQ(ft::FrameTrails(frames).windows, c.windows) << c.what;
  }
}

TEST(FrameTrails, TheViewsFirstFrameStaysItsReference) {
  // Each step changes two blocks, but the third frame is four blocks away from the first.
  const std::vector<SessionFrame> drifting{frame(frame_jpeg(), 1000), frame(frame_jpeg(2, 100), 1500),
                                           frame(frame_jpeg(4, 100), 2000)};
  // The third frame differs by four blocks from the view's first frame, so it opens a view at
  // (1500 + 2000) / 2 = 1750 that ends 2000 + 1000 = 3000.
  EXPECT_EQ(ft::FrameTrails(drifting).windows, (Windows{{0, 1750}, {0, 1750}, {1750, 3000}}));
  // The frame that opens a view is the next reference: the fourth frame is two blocks from it.
  const std::vector<SessionFrame> moved_on{frame(frame_jpeg(), 1000), frame(frame_jpeg(3, 100), 1500),
                                           frame(frame_jpeg(5, 100), 2000)};
  // The second frame, three blocks off, opens a view at 1250; the third is five blocks from the
  // first but only two from the second, so it joins the second's view.
  EXPECT_EQ(ft::FrameTrails(moved_on).windows, (Windows{{0, 1250}, {1250, 3000}, {1250, 3000}}));
  // A caret blinking: two pictures taking turns stay one view; a picture seen before a change of
  // view is compared afresh with the new reference.
  const auto caret_on = frame_jpeg(2, -100), caret_off = frame_jpeg();
  // The fifth frame paints blocks 10 to 12, three away from caret_off, which opens a view at 2750;
  // the last caret_off is then three blocks from that frame and opens another at 3250, ending 3500
  // + 1000.
  const std::vector<SessionFrame> blinking{frame(caret_off, 1000), frame(caret_on, 1500), frame(caret_off, 2000),
                                           frame(caret_on, 2500), frame(frame_jpeg(3, 100, 10), 3000),
                                           frame(caret_off, 3500)};
  EXPECT_EQ(ft::FrameTrails(blinking).windows,
            (Windows{{0, 2750}, {0, 2750}, {0, 2750}, {0, 2750}, {2750, 3250}, {3250, 4500}}));
  // An unreadable frame is a view of its own, and the frame after it opens the next one.
  const std::vector<SessionFrame> broken{frame(frame_jpeg(), 1000), frame({1, 2, 3}, 1500), frame(frame_jpeg(), 2000),
                                         frame(frame_jpeg(), 2500)};
  // The unreadable frame holds only 1250 to 1750, halfway to each neighbour.
  EXPECT_EQ(ft::FrameTrails(broken).windows, (Windows{{0, 1250}, {1250, 1750}, {1750, 3500}, {1750, 3500}}));
}

TEST(FrameTrails, WindowsReachASecondOrHalfwayToTheNeighbouringViewSaturating) {
  struct Case {
    const char* what;
    // Each view number moves the bounds one display width to the right, so neighbouring entries
    // with different numbers always split.
    std::vector<std::pair<std::uint64_t, int>> frames;  // timestamp, view (a different display each)
    Windows windows;
  };
  // Starts clamp at 0 and ends at kMax, and gaps inside a view do not matter; between views the
  // border is halfway but no more than a second from a view: 3000 and 10000 give 4000 and 9000,
  // not 6500; with time running backwards, each frame just gets one second either side.
  const Case cases[] = {
      {"one frame", {{500, 0}}, {{0, 1500}}},
      {"one frame at 0", {{0, 0}}, {{0, 1000}}},
      {"one frame near the limit", {{kMax - 10, 0}}, {{kMax - 1010, kMax}}},
      {"a long view", {{0, 0}, {500, 0}, {5000, 0}}, {{0, 6000}, {0, 6000}, {0, 6000}}},
      {"three views",
       {{1000, 0}, {2000, 1}, {3000, 1}, {10000, 2}},
       {{0, 1500}, {1500, 4000}, {1500, 4000}, {9000, 11000}}},
      {"time running backwards", {{1500, 0}, {1000, 1}}, {{500, 1500}, {1000, 2000}}},
      {"two views near the limit", {{kMax - 100, 0}, {kMax - 50, 1}}, {{kMax - 1100, kMax - 75}, {kMax - 75, kMax}}},
      {"from 0 to the limit", {{0, 0}, {kMax, 1}}, {{0, 1000}, {kMax - 1000, kMax}}},
  };
  // Every frame shares one picture, so only the bounds decide the views.
  const auto picture = frame_jpeg();
  for (const auto& c : cases) {
    std::vector<SessionFrame> frames;
    for (auto [t, view] : c.frames) frames.push_back(frame(picture, t, Bounds{1920.0 * view, 0, 1920, 1080}));
    EXPECT_EQ(ft::FrameTrails(frames).windows, c.windows) << c.what;
  }
  // No frames give no windows.
  EXPECT_TRUE(ft::FrameTrails(std::vector<SessionFrame>{}).windows.empty());
}

}  // namespace
