#include <gtest/gtest.h>

#include "app/overlay/window_setup.h"
#include "support/temp_home.h"

using platform::Monitor;
using platform::Point;

TEST(InitialGeometry, SizeCornerAndClampingOfTheSavedPosition) {
  struct Case {
    const char* name;
    bool onboarded;
    std::optional<Monitor> monitor;
    std::optional<Point> saved;
    app::InitialGeometry expected;
  };
  const Monitor full_hd{0, 0, 1920, 1080, 1.0};
  const Monitor retina{0, 0, 2880, 1800, 2.0};  // 1440 × 900 points
  const Case cases[] = {
      {"onboarding: tall, top right", false, full_hd, std::nullopt, {420, 720, 1920 - 420 - 20, 20}},
      {"onboarding ignores the saved position", false, full_hd, Point{10, 10}, {420, 720, 1480, 20}},
      {"widget: top right", true, full_hd, std::nullopt, {400, 260, 1500, 20}},
      {"saved position in pixels becomes points", true, retina, Point{600, 400}, {400, 260, 300, 200}},
      {"negative saved position clamps to 0", true, full_hd, Point{-300, -5}, {400, 260, 0, 0}},
      {"saved position past the edges clamps", true, full_hd, Point{5000, 5000}, {400, 260, 1520, 820}},
      {"no monitor: 2560 × 1440 at scale 2", true, std::nullopt, Point{4000, 100}, {400, 260, 2000, 50}},
      {"no monitor default", false, std::nullopt, std::nullopt, {420, 720, 2120, 20}},
  };
  for (const auto& c : cases) {
    auto g = app::initial_geometry(c.onboarded, c.monitor, c.saved);
    EXPECT_EQ(g.width, c.expected.width) << c.name;
    EXPECT_EQ(g.height, c.expected.height) << c.name;
    EXPECT_EQ(g.x, c.expected.x) << c.name;
    EXPECT_EQ(g.y, c.expected.y) << c.name;
  }
}

TEST(SavedPosition, ReadsAnyNumberFormAndIgnoresEverythingElse) {
  struct Case {
    const char* content;
    std::optional<Point> expected;
  };
  const Case cases[] = {
      {R"({"x":1200,"y":40})", Point{1200, 40}},
      {R"({"x":12.5,"y":-3e2})", Point{12.5, -300}},
      {R"({"x":"1200","y":40})", std::nullopt},
      {R"({"x":1200})", std::nullopt},
      {R"([1200,40])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    tavro_test::TempHome home;
    home.write(".config/tavro/overlay_position.json", c.content);
    auto got = app::load_saved_position();
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.content;
    if (got) {
      EXPECT_EQ(got->x, c.expected->x);
      EXPECT_EQ(got->y, c.expected->y);
    }
  }
  tavro_test::TempHome empty;
  EXPECT_FALSE(app::load_saved_position().has_value());
  EXPECT_FALSE(app::is_onboarding_complete());
  empty.write(".config/tavro/onboarding_complete", "");
  EXPECT_TRUE(app::is_onboarding_complete());
}
