#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "context/image/jpeg.h"
#include "context/image/resize.h"
#include "context/capture/screenshot_command.h"

namespace {

using context::image::Size;
namespace shot = context::screenshot;

TEST(CaptureSizes, ShrinkingCapsTheLargerSideAndFittingAlsoEnlarges) {
  struct Case {
    int width, height;
    std::uint32_t max_side;
    std::optional<Size> shrunk, fitted;
  };
  const Case cases[] = {
      {3024, 1964, 1600, Size{1600, 1039}, Size{1600, 1039}},
      {1600, 900, 1600, std::nullopt, Size{1600, 900}},
      {1601, 900, 1600, Size{1600, 899}, Size{1600, 899}},
      {900, 1601, 1600, Size{899, 1600}, Size{899, 1600}},
      {800, 600, 1600, std::nullopt, Size{1600, 1200}},
      {5000, 1, 1600, Size{1600, 1}, Size{1600, 1}},  // a side never rounds to nothing
      {0, 600, 1600, std::nullopt, std::nullopt},
      {800, 600, 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(context::image::shrink_to_fit(c.width, c.height, c.max_side), c.shrunk) << c.width << "x" << c.height;
    EXPECT_EQ(context::image::fit_within(c.width, c.height, c.max_side), c.fitted) << c.width << "x" << c.height;
  }
}

TEST(CaptureSizes, QualityMapsOntoLibjpegsScale) {
  struct Case {
    double quality;
    int percent;
  };
  for (auto [quality, percent] : {Case{0.4, 40}, Case{1.0, 100}, Case{0.0, 1}, Case{0.004, 1}, Case{0.755, 76},
                                  Case{1.5, 100}, Case{-1.0, 1}}) {
    EXPECT_EQ(context::image::jpeg_quality_percent(quality), percent) << quality;
  }
}

TEST(CaptureCommand, CropsTheRegionOfTheRootWindowIntoTheGivenFile) {
  struct Case {
    shot::Bounds region;
    std::string geometry;
  };
  const Case cases[] = {
      {{0, 0, 1512, 982}, "1512x982+0+0"},
      {{1920, 0, 2560, 1440}, "2560x1440+1920+0"},
      {{10.4, 20.6, 99.5, 50.2}, "100x50+10+21"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shot::crop_geometry(c.region), c.geometry);
    auto command = shot::capture_command(c.region, "/run/user/1000/tavro-lite/tavro_screencap_7_3.jpg");
    ASSERT_TRUE(command) << command.error();
    EXPECT_EQ(command->program, "import");
    EXPECT_THAT(command->args, testing::ElementsAre("-silent", "-window", "root", "-crop", c.geometry,
                                                    "jpg:/run/user/1000/tavro-lite/tavro_screencap_7_3.jpg"));
  }
  auto whole = shot::capture_command(std::nullopt, "/x/y.jpg");
  ASSERT_TRUE(whole);
  EXPECT_THAT(whole->args, testing::ElementsAre("-silent", "-window", "root", "jpg:/x/y.jpg"));
}

TEST(CaptureCommand, FileNamesCarryThePidAndANewCounterValue) {
  const std::string first = shot::next_capture_file_name();
  const std::string second = shot::next_capture_file_name();
  EXPECT_THAT(first, testing::MatchesRegex(fmt::format("tavro_screencap_{}_[0-9]+\\.jpg", ::getpid())));
  EXPECT_NE(first, second);
}

}  // namespace
