// Font choice through fontconfig, and what happens on a machine without any usable font.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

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
