// Font choice through fontconfig, and what happens on a machine without any usable font.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "render_fixture.h"
#include "storyboard/render/composite.h"
#include "storyboard/render/font.h"
#include "storyboard/render/pdf.h"

using namespace render_test;

TEST(StoryboardFont, FamiliesAreTakenOnlyUnderTheirOwnName) {
  struct Case {
    std::vector<std::string_view> families;
    bool need_cjk;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      // fontconfig would hand back a substitute for a family it does not have.
      {{"Tavro Nonexistent Sans"}, false, std::nullopt},
      {{"Tavro Nonexistent Sans", "DejaVu Sans"}, false, "DejaVu Sans"},
      // A font without U+4E2D is no CJK font.
      {{"DejaVu Sans", "WenQuanYi Micro Hei"}, true, "WenQuanYi Micro Hei"},
      {{"DejaVu Sans"}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.families.front()));
    auto font = share::load_font_from(c.families, c.need_cjk);
    ASSERT_EQ(font.has_value(), c.expected.has_value());
    if (font) {
      EXPECT_EQ(font->family(), *c.expected);
    }
  }

  auto latin = share::load_font(false);
  ASSERT_TRUE(latin);
  // Arial where it is installed, else its metric twin (set-up installs it).
  EXPECT_TRUE(latin->family() == "Arial" || latin->family() == "Liberation Sans") << latin->family();
  auto cjk = share::load_font(true);
  ASSERT_TRUE(cjk);
  EXPECT_EQ(cjk->family(), "Noto Sans CJK SC");
  EXPECT_TRUE(cjk->has_glyph(U'\u4E2D'));
}

// cairo keeps every face it drew with; a face per rendering was memory that never came back.
TEST(StoryboardFont, EachFaceIsLoadedOncePerProcess) {
  auto cjk = share::load_font(true);
  auto latin = share::load_font(false);
  ASSERT_TRUE(cjk && latin);
  EXPECT_EQ(share::load_font(true)->cairo_face(), cjk->cairo_face());
  EXPECT_EQ(share::load_font(false)->cairo_face(), latin->cairo_face());
  EXPECT_NE(cjk->cairo_face(), latin->cairo_face());
}

// Renderings run on a thread pool and measure and draw with the same shared faces: side by side,
// each must come out exactly as it does alone.
TEST(StoryboardFont, RenderingsAtOnceDrawWhatOneDrawsAlone) {
  std::string header;
  for (int i = 0; i < 12; ++i) header += "Step \u4E2D\u6587\u6807\u9898 with the export button, AVA Wave kerning. ";
  const std::string scenes = R"([{"file":"missing.jpg","caption":"\u4e2d\u6587 caption","source":"https://example.com/\u9875"}])";
  auto picture_in = [&](const TempDir& dir) {
    write_file(dir.path / "header.txt", header);
    write_file(dir.path / "scenes.json", scenes);
    auto path = share::render_composite_png(dir.path);
    return path ? read_file(*path) : path.error();
  };
  TempDir alone;
  const std::string expected = picture_in(alone);
  ASSERT_EQ(expected.substr(1, 3), "PNG");

  constexpr int kThreads = 4;
  std::array<TempDir, kThreads> dirs;
  std::vector<std::string> pictures(kThreads);
  std::vector<std::string> pdf_errors(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 3; ++round) {
          pictures[t] = picture_in(dirs[t]);
          if (auto pdf = share::render_pdf(header, {}, dirs[t].path); !pdf) pdf_errors[t] = pdf.error();
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(pictures[t] == expected) << "thread " << t;
    EXPECT_EQ(pdf_errors[t], "") << "thread " << t;
  }
}

// fontconfig reads its configuration once per process, so each case runs in a fresh child
// whose configuration knows only an empty font folder.
TEST(StoryboardFont, WithoutAnyFontBothRenderingsSaySo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const fs::path empty = dir.path / "fonts";
  fs::create_directories(empty);
  write_file(dir.path / "fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + empty.string() +
                                          "</dir><cachedir>" + (dir.path / "cache").string() +
                                          "</cachedir></fontconfig>\n");
  const std::string config = (dir.path / "fonts.conf").string();
  auto in_child = [&](auto render) {
    ::setenv("FONTCONFIG_FILE", config.c_str(), 1);
    auto result = render();
    std::cerr << (result ? std::string("rendered") : result.error());
    std::exit(0);
  };
  EXPECT_EXIT(in_child([&] { return share::render_pdf("x", {}, dir.path); }), ::testing::ExitedWithCode(0),
              "^No suitable system font for PDF$");
  EXPECT_EXIT(in_child([&] { return share::render_composite_png(dir.path); }), ::testing::ExitedWithCode(0),
              "^No suitable system font available for composite image$");
}
