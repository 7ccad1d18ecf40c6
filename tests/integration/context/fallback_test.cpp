/*
 * Checks the screenshot fallback: a fast capture whose JPEG is 2048 bytes or smaller is treated as
 * blank and replaced by a frame from the `import` command, and larger ones are kept. `encoding_to`
 * runs the real grab but swaps its JPEG for one of a chosen size, so each test picks which side of
 * that rule it lands on. The fixture prepends a folder to PATH whose `import` script logs each run
 * and stretches it by 0.3 s. The log then shows whether the fallback ran, with which arguments,
 * and whether two runs overlapped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "context/image/jpeg.h"
#include "context/capture/screenshot.h"
#include "core/private_files.h"
#include "screen_fixture.h"
#include "support/scoped_env.h"

namespace {

using namespace screen_test;
using context::image::decode_jpeg;
namespace shot = context::screenshot;
namespace fs = std::filesystem;

// A valid JPEG of exactly `size` bytes: a tiny picture padded with a comment segment.
std::vector<std::uint8_t> jpeg_of_size(std::size_t size) {
  // An 8x8 RGBA picture of mid-grey, encoded at quality 50; `value()` throws if encoding fails, so
  // an unusable base shows as a test error.
  context::image::Image dot{std::vector<std::uint8_t>(8 * 8 * 4, 128), 8, 8};
  auto jpeg = context::image::encode_jpeg(dot.view(), 50).value();
  // The segment adds 4 header bytes plus the padding, so `size` must be at least the encoded size
  // plus 4; e.g. 600 encoded bytes and size 2048 give padding 1444.
  const std::size_t padding = size - jpeg.size() - 4;
  // 0xFF 0xFE opens a JPEG comment segment, whose big-endian length counts its own two bytes:
  // padding 1444 gives 1446, stored as 0x05 0xA6, so a segment can carry at most 65533 bytes of
  // padding.
  std::vector<std::uint8_t> comment{0xFF, 0xFE, static_cast<std::uint8_t>((padding + 2) >> 8),
                                    static_cast<std::uint8_t>((padding + 2) & 0xFF)};
  comment.resize(comment.size() + padding, ' ');
  jpeg.insert(jpeg.begin() + 2, comment.begin(), comment.end());  // after the start-of-image marker
  return jpeg;
}

// The real grab, with its JPEG swapped for one of the given size.
shot::FastCapture encoding_to(std::size_t size) {
  // Bounds and timestamps stay those of the real grab; only a successful capture has its bytes
  // replaced, and an error passes through unchanged.
  return [size](const shot::DisplayTarget& target, std::uint32_t max_px, double quality) {
    auto capture = shot::capture_target_jpeg_impl(target, max_px, quality);
    if (capture) capture->jpeg = jpeg_of_size(size);
    return capture;
  };
}

// `import` on PATH is a wrapper around the real one that logs when each run starts and ends and
// with which arguments, and takes long enough for two runs to overlap unless something stops
// them.
class CommandFallback : public ScreenCapture {
 protected:
  // A fatal failure in the base setup leaves `x_` unusable, so the rest is skipped. Streaming an
  // `fs::path` writes it quoted, which keeps the log path a single shell word in the script.
  void SetUp() override {
    ScreenCapture::SetUp();
    if (HasFatalFailure()) return;
    bin_ = x_->folder() / "bin";
    fs::create_directories(bin_);
    log_ = x_->folder() / "import.log";
    fs::remove(log_);
    std::ofstream(bin_ / "import") << "#!/bin/sh\n"
                                   << "echo \"start $*\" >> " << log_ << "\n"
                                   << "sleep 0.3\n"
                                   << "/usr/bin/import \"$@\"; rc=$?\n"
                                   << "echo end >> " << log_ << "\n"
                                   << "exit $rc\n";
    // Without the owner's execute bit the shell would not run the wrapper and the lookup would
    // fall through to the real `import`.
    fs::permissions(bin_ / "import", fs::perms::owner_all);
    path_ = std::make_unique<tavro_test::ScopedEnv>("PATH", bin_.string() + ":" + std::getenv("PATH"));
  }

  // One string per logged line, e.g. {"start -window root …", "end"}; with no log file yet the
  // stream fails at once and the list is empty.
  std::vector<std::string> runs() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path bin_, log_;
  std::unique_ptr<tavro_test::ScopedEnv> path_;
};

TEST_F(CommandFallback, BlankRuleDiscardsAFrameOf2048BytesAndKeeps2049) {
  struct Case {
    std::size_t fast_size;
    bool falls_back;
  };
  for (const auto& c : {Case{2048, true}, Case{2049, false}}) {
    // Each case starts from an empty log, so a fallback in the 2048 case cannot leak into the 2049
    // case's check.
    fs::remove(log_);
    core::Runtime runtime(2);
    auto capture = run(runtime, shot::capture_display_jpeg_fast_with_metadata(runtime, 0.4, encoding_to(c.fast_size)));
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->bounds, (shot::Bounds{0, 0, kWidth, kHeight}));
    if (!c.falls_back) {
      EXPECT_EQ(capture->jpeg, jpeg_of_size(c.fast_size));
      EXPECT_THAT(runs(), testing::IsEmpty());
      continue;
    }
    // Exactly one wrapper run, completed, proves the 2048-byte frame was dropped.
    EXPECT_THAT(runs(), testing::ElementsAre(testing::StartsWith("start "), "end")) << c.fast_size;
    auto image = decode_jpeg(capture->jpeg);
    ASSERT_TRUE(image);
    // The fallback frame is scaled to 1600 wide; the 3024x1964 root crop asserted in the next test
    // gives 1964·1600/3024 ≈ 1039.2, hence 1039 rows.
    EXPECT_EQ(image->width, 1600);
    EXPECT_EQ(image->height, 1039);
    // Screen column 2900 is mapped into the scaled image so the blue region of the display is
    // looked for in the fallback's pixels.
    EXPECT_TRUE(near(pixel(*image, 2900 * 1600 / kWidth, 100), kBlue));
    EXPECT_LE(capture->capture_started, capture->capture_finished);
  }
}

// Both captures get 1000-byte frames, below the limit, so both fall back, and the runtime has four
// threads so they can run at once. With the wrapper's 0.3 s sleep, unserialised runs would log
// start, start, end, end.
TEST_F(CommandFallback, TwoFallbacksRunOneAfterTheOtherInPrivateFilesThatGoAway) {
  core::Runtime runtime(4);
  auto first = boost::asio::co_spawn(runtime.executor(),
                                     shot::capture_display_jpeg_fast_with_metadata(runtime, 0.4, encoding_to(1000)),
                                     boost::asio::use_future);
  auto second = boost::asio::co_spawn(runtime.executor(),
                                      shot::capture_display_jpeg_fast_with_metadata(runtime, 0.4, encoding_to(1000)),
                                      boost::asio::use_future);
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();

  const auto lines = runs();
  ASSERT_EQ(lines.size(), 4u);
  // Serialised: each run ends before the next starts.
  EXPECT_THAT(lines[0], testing::StartsWith("start "));
  EXPECT_EQ(lines[1], "end");
  EXPECT_THAT(lines[2], testing::StartsWith("start "));
  EXPECT_EQ(lines[3], "end");

  // The file name sits after the `jpg:` prefix of the logged arguments. It must lie in the private
  // runtime folder, match this process's id plus a number, be deleted once read, and differ
  // between the two runs.
  const fs::path folder = core::private_runtime_dir().value();
  const std::regex name(fmt::format("tavro_screencap_{}_[0-9]+\\.jpg", ::getpid()));
  std::vector<std::string> files;
  for (const auto& line : {lines[0], lines[2]}) {
    EXPECT_THAT(line, testing::HasSubstr("-window root -crop 3024x1964+0+0 jpg:"));
    const fs::path file = line.substr(line.find("jpg:") + 4);
    EXPECT_EQ(file.parent_path(), folder);
    EXPECT_TRUE(std::regex_match(file.filename().string(), name)) << file;
    EXPECT_FALSE(fs::exists(file)) << file;
    files.push_back(file.filename().string());
  }
  EXPECT_NE(files[0], files[1]);
}

}  // namespace
