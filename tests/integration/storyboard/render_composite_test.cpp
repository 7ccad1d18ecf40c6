// The composite picture of a bundle folder, decoded again and looked at pixel by pixel.
#include <gtest/gtest.h>

#include "render_fixture.h"
#include "storyboard/render/composite.h"

using namespace render_test;

namespace {

struct Bundle {
  TempDir dir;
  Bundle(std::optional<std::string> header, std::optional<std::string> scenes) {
    if (header) write_file(dir.path / "header.txt", *header);
    if (scenes) write_file(dir.path / "scenes.json", *scenes);
  }
  Ppm render() const {
    auto path = share::render_composite_png(dir.path);
    if (!path) throw std::runtime_error(path.error());
    EXPECT_EQ(*path, dir.path / "storyboard-composite.png");
    return read_png(*path);
  }
};

bool is_white(const std::uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }

// The darkest pixel (by its sum) in rows [top, bottom).
std::array<int, 3> darkest(const Ppm& image, int top, int bottom) {
  std::array<int, 3> best{255, 255, 255};
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(image.pixels.data()) + (std::size_t(y) * image.width + x) * 3;
      if (p[0] + p[1] + p[2] < best[0] + best[1] + best[2]) best = {p[0], p[1], p[2]};
    }
  }
  return best;
}

// The ink (non-white pixels) in rows [top, bottom).
std::optional<Box> ink(const Ppm& image, int top, int bottom) {
  Ppm band{image.width, bottom - top,
           image.pixels.substr(std::size_t(top) * image.width * 3, std::size_t(bottom - top) * image.width * 3)};
  return band.box([](const std::uint8_t* p) { return !is_white(p); });
}

}  // namespace

TEST(StoryboardComposite, HeightIsTheHeaderLinesWithAFloorOf120) {
  struct Case {
    const char* name;
    std::optional<std::string> header, scenes;
    int height;
  };
  const Case cases[] = {
      {"no files at all", std::nullopt, std::nullopt, 120},
      {"one line, no scenes", "Hello", "[]", 120},
      {"scene list that is no array", "Hello", "{\"file\":\"shot-0.jpg\"}", 120},
      {"three lines", "a\nb\nc", "not json", 80 + 3 * 36},
      {"blank paragraphs count", "a\n\n\nb", "[]", 80 + 4 * 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ppm image = Bundle(c.header, c.scenes).render();
    EXPECT_EQ(image.width, 1400);
    EXPECT_EQ(image.height, c.height);
  }
}

TEST(StoryboardComposite, BlocksFollowTheSceneListWithTheirStepNumbers) {
  Bundle bundle("Please fix the chart", R"([{"caption":"no file, dropped before numbering"},)"
                                        R"({"caption":"first","file":"red.jpg","source":null},)"
                                        R"({"caption":"gone","file":"missing.jpg"},)"
                                        R"({"caption":"fake","file":"fake.jpg"},)"
                                        R"({"caption":"fifth","file":"blue.jpg","source":"https://example.org/chart"}])");
  write_file(bundle.dir.path / "red.jpg", solid_jpeg(200, 100, 255, 0, 0));
  write_file(bundle.dir.path / "fake.jpg", std::string_view("not a jpeg"));
  write_file(bundle.dir.path / "blue.jpg", solid_jpeg(3000, 1000, 0, 0, 255));
  Ppm image = bundle.render();

  // Header line at 40; red block: title at 120, picture 1320 × 660 at 184; blue block: title at
  // 888, source at 928, picture 1320 × 440 at 988.
  EXPECT_EQ(image.width, 1400);
  EXPECT_EQ(image.height, 80 + 36 + (68 + 40 + 660) + (68 + 40 + 36 + 440));
  auto red = image.box([](const std::uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; });
  auto blue = image.box([](const std::uint8_t* p) { return p[2] > 200 && p[0] < 60 && p[1] < 60; });
  ASSERT_TRUE(red && blue);
  EXPECT_EQ((std::array{red->left, red->top, red->right, red->bottom}), (std::array{40, 184, 1360, 844}));
  EXPECT_EQ((std::array{blue->left, blue->top, blue->right, blue->bottom}), (std::array{40, 988, 1360, 1428}));

  // Each text line in its place and colour; nothing else is drawn between the blocks.
  struct Band {
    int top, bottom;
    std::array<int, 3> colour;
  };
  for (const Band& band : {Band{40, 76, {20, 20, 24}}, Band{120, 160, {40, 40, 48}}, Band{888, 928, {40, 40, 48}},
                           Band{928, 964, {90, 90, 100}}}) {
    SCOPED_TRACE(band.top);
    auto box = ink(image, band.top, band.bottom);
    ASSERT_TRUE(box);
    EXPECT_GE(box->left, 40);
    EXPECT_LE(box->left, 43);
    auto colour = darkest(image, band.top, band.bottom);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(colour[i], band.colour[i], 4);
  }
  EXPECT_FALSE(ink(image, 76, 120));
  EXPECT_FALSE(ink(image, 844, 888));

  // Read back as a person would: the step numbers skip the scenes that were not drawn.
  std::string text = run({"tesseract", (bundle.dir.path / "storyboard-composite.png").string(), "-"});
  std::size_t at = 0;
  for (std::string_view expected : {"Please fix the chart", "Step 1", "first", "Step 4", "fifth", "Page: https://example.org/chart"}) {
    std::size_t found = text.find(expected, at);
    ASSERT_NE(found, std::string::npos) << expected << " in\n" << text;
    at = found;
  }
}

TEST(StoryboardComposite, ChineseLineIsDrawn) {
  Ppm image = Bundle("\u4E2D\u6587\u6807\u9898", "[]").render();
  auto box = ink(image, 40, 76);
  ASSERT_TRUE(box);
  EXPECT_GE(box->left, 40);
  // Four ideographs of one em each: Noto Sans CJK's ascent − descent is 1448 units of 1000.
  EXPECT_NEAR(box->right - box->left, 4 * 27 * 1000 / 1448.0, 4);
}

TEST(StoryboardComposite, LongHeaderWrapsAtTheMeasuredWidth) {
  std::string paragraph;
  for (int i = 0; i < 200; ++i) paragraph += "word ";
  Ppm image = Bundle(paragraph, "[]").render();
  const int lines = (image.height - 80) / 36;
  ASSERT_GT(lines, 2);
  for (int i = 0; i < lines; ++i) {
    SCOPED_TRACE(i);
    auto box = ink(image, 40 + 36 * i, 76 + 36 * i);
    ASSERT_TRUE(box);
    EXPECT_LE(box->right, 1360);
    // "word " is about 59 pixels at scale 27: a full line ends within one word of the edge.
    if (i + 1 < lines) {
      EXPECT_GT(box->right, 1360 - 62);
    }
  }
}

TEST(StoryboardComposite, UnwritablePictureIsASaveFailure) {
  Bundle bundle("Hello", "[]");
  fs::create_directories(bundle.dir.path / "storyboard-composite.png" / "in-the-way");
  auto path = share::render_composite_png(bundle.dir.path);
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().starts_with("composite save: ")) << path.error();
}
