// The overlay's click-through on a real X server: in widget mode clicks outside the page's
// widgets reach the window below, clicks on a widget do not; setup mode cannot be hidden.
// A stand-in page takes the real one's place (GLib's resource overlay), so the window is
// driven by the test alone: the real page asks for window modes as it starts.
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kApp = TAVRO_BINARY_DIR "/src/tavro-lite";

// A Settings button in the widget's top-right corner that asks for the setup window, as a
// widget with such a button would.
constexpr const char* kStandInPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Tavro</title>
<style>
  html, body { margin: 0; background: transparent; }
  #widget { position: absolute; left: 20px; top: 20px; width: 100px; height: 40px; background: #5b5bd6; }
  #settings { position: absolute; top: 18px; right: 20px; width: 84px; height: 26px; }
</style></head>
<body><div id="widget"></div><button id="settings" type="button">Settings</button>
<script>
  document.getElementById('settings').addEventListener('click', () => window.__TAVRO__.invoke('set_ui_mode', { mode: 'setup' }));
</script></body></html>
)HTML";

platform::ProcessSpec command_of(std::string program, std::vector<std::string> args) {
  platform::ProcessSpec command;
  command.program = std::move(program);
  command.args = std::move(args);
  command.stdout_mode = platform::Output::Capture;
  command.stderr_mode = platform::Output::Capture;
  command.timeout = 10s;
  return command;
}

std::string tool(std::vector<std::string> argv) {
  auto result = platform::run(command_of(argv[0], {argv.begin() + 1, argv.end()}));
  return result ? result->stdout_text : "";
}

class OverlayE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this binary inside scripts/virtual-session";
    char pattern[] = "/tmp/tavro-e2e-XXXXXX";
    home_ = ::mkdtemp(pattern);
    fs::create_directories(home_ / ".config/tavro");
    std::ofstream(home_ / ".config/tavro/onboarding_complete") << "";
    prepare_home();
    fs::create_directories(home_ / "page");
    std::ofstream(home_ / "page/index.html") << kStandInPage;
    fs::create_directories(home_ / "runtime");
    fs::permissions(home_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);

    // The window below: every button event on it is printed.
    below_log_ = home_ / "below.log";
    auto below = command_of("sh", {"-c", "exec xev -geometry 1920x1080+0+0 -event button > \"$0\"", below_log_.string()});
    below.stdout_mode = platform::Output::Discard;
    below.stderr_mode = platform::Output::Discard;
    auto started = platform::spawn(below);
    ASSERT_TRUE(started) << started.error();
    below_ = *started;
    std::this_thread::sleep_for(800ms);

    auto app = with_env(command_of(kApp, {}));
    app.stdout_mode = platform::Output::Discard;
    app.stderr_mode = platform::Output::Discard;
    app.env.emplace_back("G_RESOURCE_OVERLAYS", "/app/tavro/ui=" + (home_ / "page").string());
    app_ = *platform::spawn(app);
    for (int i = 0; i < 150 && invoke("is_ready").stdout_text != "true\n"; ++i) std::this_thread::sleep_for(100ms);
    // The socket answers before the main loop has made the window; the client no longer takes long enough to hide it.
    for (int i = 0; i < 150 && overlay_id().empty(); ++i) std::this_thread::sleep_for(100ms);
  }
  void TearDown() override {
    if (app_) app_->kill_and_wait();
    if (below_) below_->kill_and_wait();
    fs::remove_all(home_);
  }

  virtual void prepare_home() {}

  platform::ProcessSpec with_env(platform::ProcessSpec command) const {
    command.env = {{"HOME", home_.string()}, {"XDG_RUNTIME_DIR", (home_ / "runtime").string()}};
    return command;
  }
  platform::ProcessResult invoke(const std::string& name, const std::string& args = "{}") {
    auto result = platform::run(with_env(command_of(kApp, {"invoke", name, args})));
    return result ? *result : platform::ProcessResult{};
  }
  // Clicks at a screen point and says whether the window below saw the press.
  bool click_reaches_below(int x, int y) {
    tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    // The cursor monitor re-decides every 16 ms, but the change reaches the window through the
    // GTK main thread, which a loaded machine (the whole suite on two cores) can hold up for
    // several hundred milliseconds.
    std::this_thread::sleep_for(1200ms);
    auto before = presses_at(x, y);
    tool({"xdotool", "click", "1"});
    std::this_thread::sleep_for(400ms);
    return presses_at(x, y) > before;
  }
  int presses_at(int x, int y) {
    std::ifstream log(below_log_);
    std::string text((std::istreambuf_iterator<char>(log)), {});
    std::string needle = "root:(" + std::to_string(x) + "," + std::to_string(y) + ")";
    int count = 0;
    for (size_t at = text.find("ButtonPress"); at != std::string::npos; at = text.find("ButtonPress", at + 1)) {
      size_t end = text.find("ButtonPress", at + 1);
      if (text.substr(at, end == std::string::npos ? std::string::npos : end - at).find(needle) != std::string::npos) ++count;
    }
    return count;
  }
  void screenshot(const std::string& name) {
    if (const char* dir = std::getenv("TAVRO_E2E_SCREENSHOTS")) tool({"import", "-window", "root", std::string(dir) + "/" + name});
  }
  // A mode switch may remake the window; with a client that answers in milliseconds the test
  // can ask in between, so a missing window is looked for again for a while.
  std::string overlay_id() {
    for (int attempt = 0; attempt < 30; ++attempt) {
      std::istringstream ids(tool({"xdotool", "search", "--name", "^Tavro$"}));
      for (std::string id; std::getline(ids, id);) {
        if (tool({"xprop", "-id", id, "WM_WINDOW_ROLE"}).find("\"overlay\"") != std::string::npos) return id;
      }
      std::this_thread::sleep_for(100ms);
    }
    return "";
  }

  // The overlay's outer top-left corner as the X server sees it.
  std::pair<int, int> overlay_origin() {
    std::string info = tool({"xwininfo", "-id", overlay_id()});
    std::smatch x, y;
    if (!std::regex_search(info, x, std::regex(R"(Absolute upper-left X:\s+(-?\d+))")) ||
        !std::regex_search(info, y, std::regex(R"(Absolute upper-left Y:\s+(-?\d+))"))) {
      return {-1, -1};
    }
    return {std::stoi(x[1]), std::stoi(y[1])};
  }

  fs::path home_;
  fs::path below_log_;
  std::shared_ptr<platform::ChildProcess> below_;
  std::shared_ptr<platform::ChildProcess> app_;
};

}  // namespace

TEST_F(OverlayE2e, WidgetPassesClicksOutsideItsRegionsAndKeepsThoseOnIt) {
  ASSERT_EQ(invoke("set_overlay_visible", R"({"visible":true})").status.code, 0);
  // The widget sits at 1500,20 (400 × 260); one region at 20,20 of 100 × 40 inside it.
  ASSERT_EQ(invoke("set_overlay_hit_regions", R"({"regions":[{"x":20,"y":20,"width":100,"height":40}]})").status.code, 0);
  std::this_thread::sleep_for(1s);  // let the page paint before the picture
  screenshot("overlay-widget.png");

  EXPECT_TRUE(click_reaches_below(1800, 200)) << "a click on the overlay outside its widgets must pass through";
  EXPECT_FALSE(click_reaches_below(1550, 50)) << "a click on a widget must stay with the page";
  EXPECT_TRUE(click_reaches_below(300, 500)) << "far from the overlay";

  // Press on the widget, drag out, release: afterwards clicks pass through again.
  tool({"xdotool", "mousemove", "1550", "50"});
  std::this_thread::sleep_for(300ms);
  tool({"xdotool", "mousedown", "1"});
  tool({"xdotool", "mousemove", "1800", "220"});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(presses_at(1800, 220), 0);
  tool({"xdotool", "mouseup", "1"});
  EXPECT_TRUE(click_reaches_below(1810, 230));
}

TEST_F(OverlayE2e, FirstClickOnTheUnfocusedWidgetReachesThePage) {
  ASSERT_EQ(invoke("set_overlay_visible", R"({"visible":true})").status.code, 0);
  // The stand-in page's Settings button sits in the widget's top-right corner (296..380 × 18..44).
  ASSERT_EQ(invoke("set_overlay_hit_regions", R"({"regions":[{"x":290,"y":10,"width":100,"height":40}]})").status.code, 0);
  std::this_thread::sleep_for(1s);
  // Focus belongs to the window below, as it would after working in another app.
  tool({"xdotool", "mousemove", "300", "500"});
  tool({"xdotool", "click", "1"});
  EXPECT_FALSE(click_reaches_below(1500 + 338, 20 + 31));
  // One click opened the settings: the window is now the setup window.
  bool setup = false;
  for (int i = 0; i < 30 && !setup; ++i, std::this_thread::sleep_for(100ms)) {
    setup = tool({"xwininfo", "-id", overlay_id()}).find("Height: 720") != std::string::npos;
  }
  EXPECT_TRUE(setup) << "the first click on the widget did not reach the page";
}

TEST_F(OverlayE2e, SetupModeStaysUpAndModeNamesAreExact) {
  auto capitalised = invoke("set_ui_mode", R"({"mode":"Setup"})");
  EXPECT_EQ(capitalised.status.code, 1);
  EXPECT_THAT(capitalised.stderr_text + capitalised.stdout_text, testing::HasSubstr("Unknown window mode"));

  ASSERT_EQ(invoke("set_ui_mode", R"({"mode":"setup"})").status.code, 0);
  ASSERT_EQ(invoke("set_overlay_visible", R"({"visible":false})").status.code, 0);
  std::string id = overlay_id();
  ASSERT_FALSE(id.empty());
  EXPECT_THAT(tool({"xwininfo", "-id", id}), testing::HasSubstr("IsViewable"));
  // The setup window keeps the widget's top-left corner (1500,20) and is 420 wide.
  EXPECT_EQ(overlay_origin(), std::make_pair(1500, 20));
  EXPECT_FALSE(click_reaches_below(1700, 300)) << "setup mode takes every click";
  screenshot("overlay-setup.png");
}

// The position saved on a monitor that is gone: the window comes back onto the screen.
class OverlayFromVanishedMonitor : public OverlayE2e {
 protected:
  void prepare_home() override { std::ofstream(home_ / ".config/tavro/overlay_position.json") << R"({"x":5000,"y":3000})"; }
};

TEST_F(OverlayFromVanishedMonitor, ComesBackOntoTheScreenAtTheNextModeChange) {
  // 1920 × 1080 screen: setup is 420 × 720, the widget 400 × 260.
  ASSERT_EQ(invoke("set_ui_mode", R"({"mode":"setup"})").status.code, 0);
  EXPECT_EQ(overlay_origin(), std::make_pair(1500, 360));
  ASSERT_EQ(invoke("set_ui_mode", R"({"mode":"widget"})").status.code, 0);
  ASSERT_EQ(invoke("set_overlay_visible", R"({"visible":true})").status.code, 0);
  EXPECT_EQ(overlay_origin(), std::make_pair(1500, 360));
  // Back and forth a few times: the window must not wander (a window manager placing it anew
  // after each remap would show up here).
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(invoke("set_ui_mode", R"({"mode":"setup"})").status.code, 0);
    EXPECT_EQ(overlay_origin(), std::make_pair(1500, 360)) << "setup, round " << i;
    ASSERT_EQ(invoke("set_ui_mode", R"({"mode":"widget"})").status.code, 0);
    EXPECT_EQ(overlay_origin(), std::make_pair(1500, 360)) << "widget, round " << i;
  }
}
