#include <gtest/gtest.h>

#include <vector>

#include "platform/screen_capture.h"

namespace {

using platform::Monitor;
using platform::ScreenPoint;

TEST(MonitorAt, PointerMonitorElsePrimaryElseFirst) {
  // As a display server lists them: the primary first, the whole-screen monitor last.
  const std::vector<Monitor> split{{0, {1512, 0, 1512, 982}, true}, {1, {0, 0, 1512, 982}, false},
                                   {2, {0, 0, 3024, 982}, false}};
  const std::vector<Monitor> gap{{0, {0, 0, 1000, 800}, false}, {1, {2000, 0, 1000, 800}, true}};
  const std::vector<Monitor> no_primary{{4, {0, 0, 800, 600}, false}, {5, {800, 0, 800, 600}, false}};
  struct Case {
    const std::vector<Monitor>* monitors;
    std::optional<ScreenPoint> pointer;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {&split, ScreenPoint{100, 100}, 1},    // the secondary under the pointer
      {&split, ScreenPoint{1512, 0}, 0},     // left and top edges belong to the monitor
      {&split, ScreenPoint{1511, 981}, 1},   // right and bottom edges do not
      {&gap, ScreenPoint{1500, 100}, 1},     // between monitors: the primary
      {&gap, std::nullopt, 1},               // pointer unknown: the primary
      {&no_primary, ScreenPoint{-5, 0}, 4},  // no primary: the first
  };
  for (const auto& c : cases) {
    auto chosen = platform::monitor_at(*c.monitors, c.pointer);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, c.expected) << (c.pointer ? c.pointer->x : -1);
  }
  EXPECT_FALSE(platform::monitor_at({}, ScreenPoint{0, 0}));
}

}  // namespace
