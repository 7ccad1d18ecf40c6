// Overlay click-through decisions and window modes, against an in-memory shell.
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/events.h"
#include "app/overlay/overlay_mouse.h"
#include "app/overlay/overlay_window.h"
#include "platform/fake/shell_fake.h"
#include "support/temp_home.h"

using app::HitRegion;

TEST(HitRegions, ValidationRejectsBadListsAsAWhole) {
  const double inf = std::numeric_limits<double>::infinity();
  auto region = [](double x, double y, double w, double h) { return core::Json{{"x", x}, {"y", y}, {"width", w}, {"height", h}}; };
  core::Json seventeen = core::Json::array();
  for (int i = 0; i < 17; ++i) seventeen.push_back(region(i, 0, 10, 10));
  core::Json sixteen = seventeen;
  sixteen.erase(sixteen.size() - 1);
  struct Case {
    const char* name;
    core::Json regions;
    bool valid;
  };
  const Case cases[] = {
      {"empty", core::Json::array(), true},
      {"sixteen", sixteen, true},
      {"seventeen", seventeen, false},
      {"zero width", core::Json::array({region(0, 0, 0, 10)}), false},
      {"negative height", core::Json::array({region(0, 0, 10, -1)}), false},
      {"infinite x", core::Json::array({region(inf, 0, 10, 10)}), false},
      {"missing height", core::Json::array({core::Json{{"x", 1}, {"y", 1}, {"width", 2}}}), false},
      {"string coordinate", core::Json::array({core::Json{{"x", "1"}, {"y", 1}, {"width", 2}, {"height", 2}}}), false},
      {"not a list", core::Json::object(), false},
  };
  for (const auto& c : cases) {
    auto parsed = app::parse_hit_regions(c.regions);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.name;
    if (!parsed) {
      EXPECT_EQ(parsed.error(), "Invalid widget hit regions") << c.name;
    }
  }
}

TEST(OverlayInput, InteractiveAtCountsLeftAndTopEdgesInside) {
  app::OverlayInput input;
  input.visible = true;
  input.regions = {HitRegion{10, 20, 100, 50}};
  struct Case {
    double x, y;
    bool inside;
  };
  const Case cases[] = {
      {10, 20, true},     // top-left corner
      {109.99, 69.99, true},
      {110, 40, false},   // right edge
      {50, 70, false},    // bottom edge
      {9.99, 40, false},
      {50, 19.99, false},
  };
  for (const auto& c : cases) EXPECT_EQ(input.interactive_at(c.x, c.y), c.inside) << c.x << "," << c.y;

  input.visible = false;
  EXPECT_FALSE(input.interactive_at(50, 40));
  input.visible = true;
  input.setup_mode = true;
  EXPECT_TRUE(input.interactive_at(-500, -500));  // setup mode takes every click
}

namespace {

class Overlay : public ::testing::Test {
 protected:
  void SetUp() override {
    app::UI_OPEN = false;
    ASSERT_TRUE(shell.create_window({"overlay", "Tavro", "index.html", 400, 260, 1000, 100}));
    application.events.add_listener([this](std::string_view e, const core::Json& p) { shell.emit(e, p); });
    auto& input = application.app.overlay->input;
    input.visible = true;
    input.regions = {HitRegion{20, 20, 100, 40}};
  }
  bool apply() {
    app::overlay_mouse::apply_input(shell, *application.app.overlay);
    return shell.window("overlay")->ignore_cursor_events;
  }

  tavro_test::TempHome home;
  platform::FakeShell shell;
  app::Application application{shell};
};

}  // namespace

TEST_F(Overlay, WidgetTakesTheMouseOnlyOverItsRegionsAndKeepsItDuringADrag) {
  shell.cursor = platform::Point{1050, 130};  // inside the region (window at 1000,100)
  EXPECT_FALSE(apply());
  shell.cursor = platform::Point{1300, 300};  // outside
  EXPECT_TRUE(apply());

  // Press inside, drag outside: the window stays interactive until the button comes up.
  shell.cursor = platform::Point{1050, 130};
  EXPECT_FALSE(apply());
  shell.button_down = true;
  shell.cursor = platform::Point{1300, 300};
  EXPECT_FALSE(apply());
  shell.button_down = false;
  EXPECT_TRUE(apply());
}

TEST_F(Overlay, HiddenOrUnknownMeansClicksPassThrough) {
  shell.cursor = platform::Point{1050, 130};
  shell.show_window("overlay", false);
  EXPECT_TRUE(apply());
  shell.show_window("overlay", true);
  shell.cursor.reset();  // cursor unknown
  EXPECT_TRUE(apply());
}

TEST_F(Overlay, SetupModeCannotBeHiddenAndIgnoresRegions) {
  ASSERT_TRUE(app::set_ui_mode(application, "setup"));
  EXPECT_TRUE(application.app.overlay->input.regions.empty());  // cleared on the mode change
  EXPECT_TRUE(app::set_overlay_visible(application, false));
  EXPECT_TRUE(shell.window("overlay")->visible);
  EXPECT_TRUE(app::set_overlay_hit_regions(application, core::Json::array({{{"x", 1}, {"y", 1}, {"width", 5}, {"height", 5}}})));
  EXPECT_TRUE(application.app.overlay->input.regions.empty());
  shell.cursor = platform::Point{0, 0};
  EXPECT_FALSE(apply());
}

TEST_F(Overlay, ModeNamesAreExactAndAModeChangeClampsOntoTheCurrentMonitor) {
  auto capitalised = app::set_ui_mode(application, "Setup");
  ASSERT_FALSE(capitalised);
  EXPECT_EQ(capitalised.error(), "Unknown window mode");

  // The window sits where a disconnected second monitor used to be.
  ASSERT_TRUE(shell.set_window_position("overlay", 3000, 1500));
  ASSERT_TRUE(app::set_ui_mode(application, "widget"));
  auto window = shell.window("overlay");
  EXPECT_EQ(window->options.width, 400);
  EXPECT_EQ(window->options.height, 260);
  EXPECT_EQ(window->options.x, 1920 - 400);
  EXPECT_EQ(window->options.y, 1080 - 260);
  EXPECT_FALSE(window->visible);  // widget mode while idle hides the window
}

TEST_F(Overlay, ClickthroughDropsRegionsOutsideSetupMode) {
  ASSERT_TRUE(app::set_overlay_clickthrough(application, true));
  EXPECT_TRUE(application.app.overlay->input.regions.empty());
}

namespace {

// A pointer that stays where the test puts it.
class ScriptedPointer final : public platform::PointerProbe {
 public:
  explicit ScriptedPointer(std::shared_ptr<std::atomic<int>> x) : x_(std::move(x)) {}
  std::optional<platform::PointerSample> sample() override { return platform::PointerSample{x_->load(), 0, false}; }

 private:
  std::shared_ptr<std::atomic<int>> x_;
};

bool eventually(const std::function<bool()>& check) {
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2); std::chrono::steady_clock::now() < deadline;) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

TEST_F(Overlay, TheCursorMonitorChecksWhenThePointerMovesNotWhileItRests) {
  auto& overlay = *application.app.overlay;
  const std::vector<HitRegion> regions = overlay.input.regions;
  overlay.input.regions.clear();
  shell.cursor = platform::Point{1050, 130};  // where the widget's region will be
  auto pointer_x = std::make_shared<std::atomic<int>>(1050);
  std::atomic<bool> paused{false};
  auto monitor = app::overlay_mouse::start_cursor_monitor(shell, application.app.overlay, paused,
                                                          std::make_unique<ScriptedPointer>(pointer_x));
  auto ignoring = [&] { return shell.window("overlay")->ignore_cursor_events; };
  ASSERT_TRUE(eventually(ignoring)) << "the first tick checks";

  {
    // A change that did not queue its own check: with the pointer at rest nothing looks again.
    std::lock_guard lock(overlay.mutex);
    overlay.input.regions = regions;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(ignoring());

  pointer_x->store(1051);  // the pointer moves: checked again, now over the widget
  EXPECT_TRUE(eventually([&] { return !ignoring(); }));
  monitor.request_stop();
}

// The monitor looks closely only where the pointer could reach a widget before its next slow
// look: around the widgets (in root pixels, scaled), or anywhere while the button is down.
TEST(CursorMonitorPace, FastNearTheWidgetsOrWithTheButtonDownSlowElsewhere) {
  using std::chrono::milliseconds;
  app::OverlayInput input;
  input.visible = true;
  input.regions = {HitRegion{20, 20, 100, 40}, HitRegion{300, 200, 10, 10}};
  // Window at (1000, 100) px on a 2× monitor: the widgets span x 1040..1620, y 140..520 px.
  const auto area = app::overlay_mouse::watch_area(input, platform::Point{1000, 100}, 2.0);
  struct Case {
    int x, y;
    bool button;
    milliseconds expected;
  };
  const Case cases[] = {
      {1100, 160, false, milliseconds(16)},   // on the first widget
      {1500, 300, false, milliseconds(16)},   // between the widgets: inside their box
      {945, 45, false, milliseconds(16)},     // within the margin, up-left
      {1715, 615, false, milliseconds(16)},   // within the margin, down-right
      {935, 300, false, milliseconds(100)},   // beyond the margin
      {1300, 650, false, milliseconds(100)},
      {100, 900, true, milliseconds(16)},     // far, but a drag may be under way
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::overlay_mouse::poll_interval(area, platform::PointerSample{c.x, c.y, c.button}), c.expected)
        << c.x << "," << c.y;
  }
  // No pointer reading, or no idea where the window is: always close.
  EXPECT_EQ(app::overlay_mouse::poll_interval(area, std::nullopt), milliseconds(16));
  EXPECT_EQ(app::overlay_mouse::poll_interval(app::overlay_mouse::WatchArea{}, platform::PointerSample{5, 5, false}),
            milliseconds(16));
  // No widgets: nothing to come close to.
  input.regions.clear();
  EXPECT_EQ(app::overlay_mouse::poll_interval(app::overlay_mouse::watch_area(input, platform::Point{1000, 100}, 2.0),
                                              platform::PointerSample{1100, 160, false}),
            milliseconds(100));
}
