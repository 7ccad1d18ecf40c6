// The real overlay page (the one embedded in the binary) in the real app on a virtual desktop:
// the onboarding wizard clicked through on a first start, the speaking bubble of a typed note,
// click-through around the bubble, dragging it, and the settings panel from the tray menu.
// The page is read the way a screen reader reads it: WebKitGTK puts the page's elements on the
// accessibility bus with their texts, states and places on the screen, and the test clicks
// where a person would.
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "running_app.h"
#include "support/whisper_test_model.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavro_e2e::Geometry;
using tavro_e2e::RunningApp;
using tavro_e2e::tool;
using tavro_e2e::click_at;
using tavro_e2e::describe;
using tavro_e2e::Element;
using tavro_e2e::eventually;
using tavro_e2e::Point;

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

Geometry root_geometry() {
  std::string info = tool({"xwininfo", "-root"});
  Geometry g;
  std::smatch m;
  if (std::regex_search(info, m, std::regex(R"(Width:\s+(\d+))"))) g.width = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex(R"(Height:\s+(\d+))"))) g.height = std::stoi(m[1]);
  return g;
}

// A window under the whole screen that writes down every button press it gets.
class WindowBelow {
 public:
  explicit WindowBelow(const fs::path& log) : log_(log) {
    const Geometry screen = root_geometry();
    auto xev = tavro_e2e::command_of("sh", {"-c", R"(exec xev -geometry "$1" -event button > "$0")", log.string(),
                                            fmt::format("{}x{}+0+0", screen.width, screen.height)});
    auto started = platform::spawn(xev);
    if (!started) throw std::runtime_error(started.error());
    child_ = *started;
    // xev writes nothing before the first event: wait for its window instead.
    if (!eventually([] { return !tool({"xdotool", "search", "--onlyvisible", "--name", "^Event Tester$"}).empty(); }, 10s)) {
      throw std::runtime_error("the window below did not show");
    }
  }
  ~WindowBelow() { child_->kill_and_wait(); }

  // Moves the pointer to `p`, clicks, and says whether the press landed here.
  bool click_reaches(Point p) {
    tool({"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y)});
    // The overlay decides whether to take the pointer on the GTK main thread, which a loaded
    // machine can hold up for a while (the cursor monitor itself looks every 16 ms).
    std::this_thread::sleep_for(1200ms);
    const int before = presses_at(p);
    tool({"xdotool", "click", "1"});
    return eventually([&] { return presses_at(p) > before; }, 1500ms);
  }

 private:
  int presses_at(Point p) const {
    std::ifstream in(log_);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::string where = fmt::format("root:({},{})", p.x, p.y);
    int count = 0;
    for (std::size_t at = text.find("ButtonPress"); at != std::string::npos;) {
      const std::size_t next = text.find("ButtonPress", at + 1);
      count += text.substr(at, next == std::string::npos ? std::string::npos : next - at).find(where) != std::string::npos;
      at = next;
    }
    return count;
  }

  fs::path log_;
  std::shared_ptr<platform::ChildProcess> child_;
};

class FrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this binary inside scripts/virtual-session";
    char pattern[] = "/tmp/tavro-front-end-XXXXXX";
    home_ = ::mkdtemp(pattern);
  }
  void TearDown() override {
    if (app_) {
      // Quitting stops the speech the app started, the stand-in's long line included.
      app_->process().send_signal(SIGTERM);
      app_->process().wait_for(10s);
    }
    app_.reset();
    fs::remove_all(home_);
  }

  void write(const std::string& relative, const std::string& content) {
    fs::create_directories((home_ / relative).parent_path());
    std::ofstream(home_ / relative) << content;
  }

  // Starts the app with a speech model that loads (it hears nothing useful, which no test here
  // needs) and waits for its window.
  void start_app(std::vector<std::pair<std::string, std::string>> env = {}) {
    env.emplace_back("TAVRO_WHISPER_MODEL", tavro_test::whisper_test_model().string());
    app_ = std::make_unique<RunningApp>(home_, env);
    ASSERT_TRUE(app_->wait_ready()) << app_->log();
    auto id = tavro_e2e::overlay_window_id();
    ASSERT_TRUE(id) << "no overlay window";
    window_ = *id;
  }

  // Starts the app after onboarding with capture running, once its widget answers events.
  void start_widget(std::vector<std::pair<std::string, std::string>> env = {}) {
    write(".config/tavro/onboarding_complete", "");
    ASSERT_NO_FATAL_FAILURE(start_app(std::move(env)));
    ASSERT_TRUE(eventually([&] { return audio_setup_state() == "ready"; })) << app_->log();
    ASSERT_TRUE(widget_answers()) << "the widget never showed";
    ASSERT_TRUE(eventually([&] { return !window_viewable(); }, 10s)) << "the did-not-hear notice stayed";
  }

  // Speaking "Noted." takes the speech program well under a second; this stand-in speaks it and
  // then keeps the line for a while, as a long reply would, so the bubble stays up long enough
  // to be read and clicked on a loaded machine. The app ends it like any utterance.
  std::pair<std::string, std::string> long_speech() {
    write("bin/espeak-ng",
          "#!/bin/sh\n"
          "case \"$1\" in --voices*) exec /usr/bin/espeak-ng \"$@\" ;; esac\n"
          "/usr/bin/espeak-ng \"$@\"\n"
          "exec sleep 25\n");
    fs::permissions(home_ / "bin/espeak-ng", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    return {"PATH", (home_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")};
  }

  // Once the page's widget answers events it makes the window visible for a "did not hear"
  // notice; until then a typed turn would find nobody listening for its texts. A filler word
  // is such a turn, and is sent again until the page answers.
  bool widget_answers() {
    for (int attempt = 0; attempt < 10; ++attempt) {
      app_->cli({"invoke", "send_command", R"({"text":"um"})"});
      if (eventually([&] { return window_viewable(); }, 3s)) return true;
    }
    return false;
  }

  // The app's log lines about turns and states, for a failure message.
  std::string turn_log() const {
    std::istringstream lines(app_->log());
    std::string out;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("State →") != std::string::npos || line.find("Command:") != std::string::npos ||
          line.find("TTS") != std::string::npos || line.find("filler") != std::string::npos) {
        out += line + '\n';
      }
    }
    return out;
  }

  std::string audio_setup_state() const {
    auto status = core::parse_json(app_->cli({"invoke", "get_onboarding_status"}).stdout_text);
    return status ? (*status)["audio_setup"].value("state", "") : "";
  }

  Geometry window() const { return tavro_e2e::geometry_of(window_); }
  bool window_viewable() const { return tool({"xwininfo", "-id", window_}).find("IsViewable") != std::string::npos; }
  bool window_sized(int width, int height) const {
    const Geometry g = window();
    return g.width == width && g.height == height;
  }
  // The widget's window: small, and outside the window manager's hands so clicks can pass it.
  // (A hidden window takes its new size only when it is shown again.)
  void expect_widget_window() const {
    EXPECT_TRUE(eventually([&] { return window_sized(400, 260); }, 5s)) << "not the widget's size";
    EXPECT_THAT(tool({"xwininfo", "-id", window_, "-all"}), testing::HasSubstr("Override Redirect State: yes"));
  }

  // The app's accessibility tree as it is now.
  std::vector<Element> read_app() const { return tavro_e2e::read_accessible(app_->process().pid()); }

  // Waits until a showing element of `role` says `words` (and is enabled, when asked).
  std::optional<Element> wait_for(std::string_view role, std::string_view words, bool enabled = false,
                                  std::chrono::milliseconds limit = 20s) const {
    std::optional<Element> found;
    std::vector<Element> seen;
    eventually([&] {
      seen = read_app();
      for (const auto& e : seen) {
        if (e.role == role && e.says(words) && e.is("showing") && (!enabled || e.is("enabled"))) found = e;
      }
      return found.has_value();
    }, limit);
    if (!found) ADD_FAILURE() << "no " << role << " \"" << words << "\"; the app shows:" << describe(seen);
    return found;
  }

  // The same, once it has stopped moving: the bubble springs in from a smaller size and lower,
  // and a spring rests for a moment at each turn, so it must keep still for a while.
  std::optional<Element> wait_for_settled(std::string_view role, std::string_view words) const {
    std::optional<Element> last = wait_for(role, words);
    auto still_since = std::chrono::steady_clock::now();
    for (int look = 0; last && look < 50; ++look) {
      std::this_thread::sleep_for(100ms);
      auto now = wait_for(role, words);
      if (!now) return now;
      const bool same = now->box.x == last->box.x && now->box.y == last->box.y &&
                        now->box.width == last->box.width && now->box.height == last->box.height;
      if (!same) still_since = std::chrono::steady_clock::now();
      if (same && std::chrono::steady_clock::now() - still_since >= 800ms) return now;
      last = now;
    }
    ADD_FAILURE() << role << " \"" << words << "\" kept moving";
    return last;
  }

  // Everything the page says, one element's text after another, in lower case: section titles
  // are upper case on the screen and so for a screen reader.
  std::string page_text() const {
    std::string out;
    for (const auto& e : read_app()) out += e.text + '\n';
    return lower(out);
  }

  void click(const std::optional<Element>& element) const {
    ASSERT_TRUE(element);
    click_at(element->middle());
  }

  // A picture of the whole screen once `area` (the overlay window, unless named) shows
  // something: after a mode change the window is mapped again, and its page is in place a
  // moment before it is painted.
  void screenshot(const std::string& name, std::optional<Geometry> area_shown = std::nullopt) const {
    const char* dir = std::getenv("TAVRO_E2E_SCREENSHOTS");
    if (dir == nullptr) return;
    const Geometry g = area_shown.value_or(window());
    const std::string area = fmt::format("{}x{}+{}+{}", g.width, g.height, g.x, g.y);
    const bool drawn = eventually([&] {
      const std::string spread = tool({"import", "-window", "root", "-crop", area, "+repage", "-format",
                                       "%[fx:standard_deviation]", "info:"});
      return !spread.empty() && std::strtod(spread.c_str(), nullptr) > 0.01;
    }, 5s);
    if (!drawn) ADD_FAILURE() << "the overlay window shows nothing for " << name;
    tool({"import", "-window", "root", (fs::path(dir) / name).string()});
  }

  fs::path home_;
  std::unique_ptr<RunningApp> app_;
  std::string window_;
};

TEST_F(FrontEnd, FirstStartShowsTheWizardAndFinishingItShowsTheWidget) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  EXPECT_TRUE(eventually([&] { return window_sized(420, 720); })) << "not the setup window";
  ASSERT_TRUE(wait_for("heading", "Welcome to Tavro"));
  EXPECT_TRUE(wait_for("paragraph", "Point, speak, and share your storyboard."));
  screenshot("front-end-onboarding-welcome.png");

  // A desktop with accessibility off, as most are before onboarding.
  ASSERT_TRUE(tavro_e2e::set_desktop_accessibility(false));
  click(wait_for("push button", "Get started"));
  ASSERT_TRUE(wait_for("heading", "Enable capture"));
  // Accessibility is the desktop's switch: "Grant" explains it, "Switch on" turns it on.
  click(wait_for("push button", "Grant Accessibility"));
  EXPECT_TRUE(wait_for("paragraph", "A Chromium that is already open must be restarted once to show its pages; Firefox "
                                    "picks the change up at once."));
  screenshot("front-end-onboarding-accessibility.png");
  click(wait_for("push button", "Switch on desktop accessibility"));
  // The other two hold on this desktop, and the model loaded: "Continue" opens.
  auto next = wait_for("push button", "Continue", /*enabled=*/true);
  const std::string permissions = page_text();
  for (const char* text : {"Microphone", "Record your spoken instructions", "Screen Recording",
                           "Capture screenshots for your storyboard", "Accessibility",
                           "Read window and document context", "✓ Speech model ready"}) {
    EXPECT_THAT(permissions, testing::HasSubstr(lower(text)));
  }
  const auto granted = std::ranges::count_if(read_app(), [](const Element& e) { return e.name == "Granted"; });
  EXPECT_EQ(granted, 3);
  screenshot("front-end-onboarding-permissions.png");
  click(next);

  ASSERT_TRUE(wait_for("heading", "Ready to start"));
  EXPECT_THAT(page_text(), testing::HasSubstr(lower("Audio capture has not started yet.")));
  auto start = wait_for("push button", "Start Tavro");
  ASSERT_TRUE(start);
  EXPECT_FALSE(start->is("enabled")) << "not before the consent box is ticked";
  click(wait_for("check box", "I agree to background screen capture, AI processing through Tavro's service, and "
                              "hosting completed storyboards at shareable links."));
  start = wait_for("push button", "Start Tavro", /*enabled=*/true);
  screenshot("front-end-onboarding-ready.png");
  click(start);

  // Capture started and onboarding completed; the page asked for the widget, which hides an
  // idle window.
  EXPECT_TRUE(eventually([&] { return !window_viewable(); })) << "the setup window stayed";
  EXPECT_TRUE(fs::exists(home_ / ".config/tavro/onboarding_complete"));
  EXPECT_EQ(app_->cli({"invoke", "is_onboarding_complete"}).stdout_text, "true\n");
  EXPECT_EQ(audio_setup_state(), "ready");

  // The widget is live in the same page: a turn it did not hear brings up its notice, in the
  // small floating window.
  ASSERT_TRUE(widget_answers()) << "the widget never showed";
  EXPECT_TRUE(wait_for("paragraph", "Didn't catch that", false, 5s));
  screenshot("front-end-widget-not-heard.png");
  expect_widget_window();
  EXPECT_TRUE(eventually([&] { return !window_viewable(); }, 10s)) << "the notice did not go away";
}

TEST_F(FrontEnd, ATypedNoteShowsTheSpeakingBubbleAndOnlyTheBubbleTakesClicks) {
  WindowBelow below(home_ / "below.log");
  ASSERT_NO_FATAL_FAILURE(start_widget({long_speech()}));

  EXPECT_EQ(app_->cli({"invoke", "send_command", R"({"text":"note that the build failed"})"}).stdout_text, "null\n");
  auto bubble = wait_for_settled("paragraph", "Noted.");
  ASSERT_TRUE(bubble);
  EXPECT_EQ(app_->cli({"invoke", "get_state"}).stdout_text, "\"speaking\"\n");
  EXPECT_TRUE(window_viewable()) << turn_log() << describe(read_app());
  screenshot("front-end-speaking.png");

  // The page reported the bubble's rectangle; the rest of the window lets clicks through.
  const Geometry g = window();
  EXPECT_FALSE(below.click_reaches(bubble->middle())) << "a click on the bubble must stay with the page";
  EXPECT_TRUE(below.click_reaches({g.x + g.width / 2, g.y + g.height - 30})) << "below the bubble, inside the window";
  EXPECT_TRUE(below.click_reaches({g.x - 100, g.y + 100})) << "beside the window";
}

TEST_F(FrontEnd, DraggingTheBubbleMovesTheWindowAndSavesWhereItWasLeft) {
  WindowBelow below(home_ / "below.log");
  ASSERT_NO_FATAL_FAILURE(start_widget({long_speech()}));
  app_->cli({"invoke", "send_command", R"({"text":"note that the build failed"})"});
  auto bubble = wait_for_settled("paragraph", "Noted.");
  ASSERT_TRUE(bubble);
  const Geometry before = window();

  // Press on the bubble, move in steps as a hand would, release.
  const Point from = bubble->middle();
  tool({"xdotool", "mousemove", std::to_string(from.x), std::to_string(from.y)});
  std::this_thread::sleep_for(1200ms);  // the overlay takes the pointer over the bubble
  tool({"xdotool", "mousedown", "1"});
  const int dx = -300, dy = 200;
  for (int step = 1; step <= 5; ++step) {
    std::this_thread::sleep_for(150ms);
    tool({"xdotool", "mousemove", std::to_string(from.x + dx * step / 5), std::to_string(from.y + dy * step / 5)});
  }
  tool({"xdotool", "mouseup", "1"});

  const Geometry expected{before.x + dx, before.y + dy, before.width, before.height};
  const Geometry after = tavro_e2e::settled_geometry_of(window_, expected);
  EXPECT_EQ(after.x, expected.x);
  EXPECT_EQ(after.y, expected.y);
  // Saved 400 ms after the last move, in physical pixels (the virtual screen's scale is 1).
  const std::string saved = fmt::format(R"({{"x":{},"y":{}}})", expected.x, expected.y);
  std::string content;
  EXPECT_TRUE(eventually([&] {
    std::ifstream file(home_ / ".config/tavro/overlay_position.json");
    content.assign(std::istreambuf_iterator<char>(file), {});
    return content == saved;
  }, 10s)) << content;
  auto moved = wait_for_settled("paragraph", "Noted.");
  screenshot("front-end-dragged.png");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->box.x, bubble->box.x + dx);
  EXPECT_EQ(moved->box.y, bubble->box.y + dy);
  EXPECT_EQ(moved->selected, "") << "pressing on the bubble to drag it must not select its text";
  // The bubble still takes its clicks in its new place.
  EXPECT_FALSE(below.click_reaches(moved->middle()));
}

TEST_F(FrontEnd, TheTraysSettingsItemOpensTheSettingsPanelAndClosingItGoesBackToTheWidget) {
  const Geometry screen = root_geometry();
  auto tray_host = platform::spawn(tavro_e2e::command_of(
      "trayer", {"--edge", "bottom", "--align", "left", "--widthtype", "pixel", "--width", "120", "--height", "48",
                 "--transparent", "false", "--tint", "0x000000", "--SetDockType", "false"}));
  ASSERT_TRUE(tray_host) << tray_host.error();
  struct StopHost {
    std::shared_ptr<platform::ChildProcess> host;
    ~StopHost() { host->kill_and_wait(); }
  } stop_host{*tray_host};
  ASSERT_NO_FATAL_FAILURE(start_widget());

  // The icon sits at the host's left end; a click opens the menu above it. The icon may take a
  // moment to dock, so the click is repeated until the menu shows.
  std::optional<Element> item;
  for (int attempt = 0; attempt < 10 && !item; ++attempt) {
    click_at({24, screen.height - 24});
    for (int look = 0; look < 20 && !item; ++look, std::this_thread::sleep_for(100ms)) {
      for (const auto& e : read_app()) {
        if (e.role == "menu item" && e.says("Settings…") && e.is("showing")) item = e;
      }
    }
  }
  ASSERT_TRUE(item) << "the tray menu did not open; the app shows:" << describe(read_app());
  screenshot("front-end-tray-menu.png", item->box);
  click(item);

  EXPECT_TRUE(eventually([&] { return window_sized(420, 720); })) << "not the setup window";
  ASSERT_TRUE(wait_for("heading", "Settings"));
  EXPECT_TRUE(wait_for("paragraph", "✓ Speech model ready"));
  const std::string settings = page_text();
  for (const char* text : {"Included AI access", "Permissions", "Microphone", "Speech recognition", "Automatic",
                           "Keep the speech model loaded", "Capture is ready for Ctrl+G.",
                           "Restart Tavro after permission changes", "Using Tavro"}) {
    EXPECT_THAT(settings, testing::HasSubstr(lower(text)));
  }
  EXPECT_THAT(settings, testing::Not(testing::HasSubstr("speech settings are unavailable")));
  // The page tells the platform from the webview itself: this one must take the Linux words.
  for (const char* mac_word : {"⌘", "cmd+", "macos", "system preferences", "this mac"}) {
    EXPECT_THAT(settings, testing::Not(testing::HasSubstr(mac_word)));
  }
  screenshot("front-end-settings.png");

  click(wait_for("push button", "Close settings"));
  EXPECT_TRUE(eventually([&] { return !window_viewable(); })) << "the setup window stayed";
  ASSERT_TRUE(widget_answers()) << "the widget did not come back";
  expect_widget_window();
}

}  // namespace
