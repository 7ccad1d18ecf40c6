// The PNG writer joins runs compressed apart into one stream: a standard decoder (libpng, through
// cairo) must read back exactly the rows that went in, however the runs were made and however
// much each one holds.
#include <gtest/gtest.h>

#include <random>

#include "render_fixture.h"
#include "storyboard/render/png.h"

using namespace render_test;

namespace {

constexpr int kWidth = 700;

struct Rows {
  std::string rgb;  // what the picture must decode to, row after row
  void add(const std::uint8_t* row) { rgb.append(reinterpret_cast<const char*>(row), kWidth * 3); }
};

}  // namespace

TEST(StoryboardPng, RunsMadeApartDecodeAsOnePicture) {
  std::mt19937 random(7);
  Rows expected;
  std::vector<share::PngRun> runs;

  // A single row, then enough noise that its compressed form spills over several output blocks.
  std::vector<std::uint8_t> row(kWidth * 3);
  for (auto& b : row) b = static_cast<std::uint8_t>(random());
  runs.emplace_back(kWidth).add_rgb_row(row.data());
  expected.add(row.data());
  share::PngRun& noise = runs.emplace_back(kWidth);
  for (int y = 0; y < 5000; ++y) {
    for (auto& b : row) b = static_cast<std::uint8_t>(random());
    noise.add_rgb_row(row.data());
    expected.add(row.data());
  }
  // Flat colour (long runs of equal bytes), then cairo's own pixel layout.
  runs.emplace_back(kWidth).add_plain_rows(300, 10, 200, 30);
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < kWidth; ++x) expected.rgb.append({'\x0a', '\xc8', '\x1e'});
  }
  std::vector<std::uint8_t> argb(kWidth * 4 * 3);
  for (std::size_t i = 0; i < argb.size(); i += 4) {
    argb[i] = static_cast<std::uint8_t>(i);  // blue
    argb[i + 1] = static_cast<std::uint8_t>(i >> 8);  // green
    argb[i + 2] = static_cast<std::uint8_t>(255 - i % 256);  // red
    argb[i + 3] = 0xFF;
    expected.rgb.append({static_cast<char>(argb[i + 2]), static_cast<char>(argb[i + 1]), static_cast<char>(argb[i])});
  }
  runs.emplace_back(kWidth).add_argb_rows(argb.data(), 3, kWidth * 4);
  for (auto& run : runs) ASSERT_TRUE(run.finish());

  TempDir dir;
  ASSERT_TRUE(share::write_png(dir.path / "p.png", runs, core::Flush::skip));
  const Ppm decoded = read_png(dir.path / "p.png");
  EXPECT_EQ(decoded.width, kWidth);
  ASSERT_EQ(decoded.height, 1 + 5000 + 300 + 3);
  EXPECT_TRUE(decoded.pixels == expected.rgb) << "decoded pixels differ from what was written";
  EXPECT_GT(fs::file_size(dir.path / "p.png"), std::uintmax_t{8} << 20) << "the noise should fill several blocks";
}

TEST(StoryboardPng, WhatCannotBeWrittenIsRefused) {
  TempDir dir;
  std::vector<share::PngRun> unfinished;
  unfinished.emplace_back(kWidth).add_plain_rows(2, 0, 0, 0);
  EXPECT_FALSE(share::write_png(dir.path / "a.png", unfinished, core::Flush::skip));

  std::vector<share::PngRun> widths;
  widths.emplace_back(kWidth).add_plain_rows(2, 0, 0, 0);
  widths.emplace_back(kWidth + 1).add_plain_rows(2, 0, 0, 0);
  for (auto& run : widths) ASSERT_TRUE(run.finish());
  EXPECT_FALSE(share::write_png(dir.path / "b.png", widths, core::Flush::skip));

  std::vector<share::PngRun> empty;
  empty.emplace_back(kWidth);
  ASSERT_TRUE(empty.back().finish());
  EXPECT_FALSE(share::write_png(dir.path / "c.png", empty, core::Flush::skip));

  std::vector<share::PngRun> fine;
  fine.emplace_back(kWidth).add_plain_rows(2, 0, 0, 0);
  ASSERT_TRUE(fine.back().finish());
  auto missing_folder = share::write_png(dir.path / "no" / "d.png", fine, core::Flush::skip);
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(dir.path / "a.png") || fs::exists(dir.path / "b.png") || fs::exists(dir.path / "c.png"));
}
