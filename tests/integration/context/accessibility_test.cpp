// The accessibility context against a real desktop: Xvfb with openbox (EWMH), a private session
// bus on which AT-SPI is activated, and a GTK window in another process with a selection in a
// text entry.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "context/accessibility/accessibility.h"
#include "context/capture/window_under_cursor.h"
#include "platform/permissions.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/x_session.h"
// Last: Xlib's macros (None, Bool, …) clash with GoogleTest's names.
#include "platform/linux/x11_properties.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using context::accessibility::ContextSnapshot;
using tavro_test::XSession;

constexpr const char* kWindow = TAVRO_AX_TEST_WINDOW;

template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// Linux keeps the first 15 bytes of a thread's name.
int threads_named(std::string name) {
  name.resize(std::min<std::size_t>(name.size(), 15));
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    count += comm == name;
  }
  return count;
}

std::string describe(const ContextSnapshot& s) { return context::accessibility::to_json(s).dump(); }

// A folder with one desktop entry, for the application-name lookup; XDG_DATA_HOME points at it
// before GIO first reads the entries (GIO reads the variable once per process). Its Exec runs some
// other program (GIO skips entries whose program is missing), so only the notes window's
// application id leads to it.
class DesktopEntries {
 public:
  DesktopEntries() {
    std::string pattern = (fs::temp_directory_path() / "tavro-ax-data-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    fs::create_directories(folder_ / "applications");
    std::ofstream(folder_ / "applications" / "org.tavro.AxNotes.desktop")
        << "[Desktop Entry]\nType=Application\nName=Tavro Test Notes\nExec=true\n";
    env_ = std::make_unique<tavro_test::ScopedEnv>("XDG_DATA_HOME", folder_.string());
  }
  ~DesktopEntries() {
    env_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

 private:
  fs::path folder_;
  std::unique_ptr<tavro_test::ScopedEnv> env_;
};

// Windows this process makes itself: "our own" windows, docks, windows without a pid.
class OwnWindows {
 public:
  OwnWindows() : display_(platform::x11::open_display()) {}

  struct Look {
    int x, y, width, height;
    long pid;                       // 0: no _NET_WM_PID at all
    const char* type = nullptr;     // _NET_WM_WINDOW_TYPE_…, nullptr: none
    const char* title = "own window";
  };

  // XStoreName sets only the legacy WM_NAME, as old toolkits do.
  void rename(Window window, const char* title) {
    XStoreName(display_.get(), window, title);
    XSync(display_.get(), False);
  }

  Window make(const Look& look) {
    Display* d = display_.get();
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), look.x, look.y, look.width, look.height, 0, 0,
                                         0xffffff);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = look.x;
    hints.y = look.y;
    hints.width = look.width;
    hints.height = look.height;
    XSetWMNormalHints(d, w, &hints);
    XStoreName(d, w, look.title);
    XClassHint klass{const_cast<char*>("own"), const_cast<char*>("Own")};
    XSetClassHint(d, w, &klass);
    if (look.pid != 0) {
      unsigned long pid = static_cast<unsigned long>(look.pid);
      XChangeProperty(d, w, platform::x11::atom(d, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&pid), 1);
    }
    if (look.type != nullptr) {
      Atom type = platform::x11::atom(d, look.type);
      XChangeProperty(d, w, platform::x11::atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&type), 1);
    }
    XMapWindow(d, w);
    XSync(d, False);
    return w;
  }

 private:
  platform::x11::DisplayPtr display_;
};

bool listed(platform::WindowId window) {
  for (const auto& w : platform::windows_front_to_back()) {
    if (w.window == window) return true;
  }
  return false;
}

std::optional<platform::ListedWindow> listed_titled(const std::string& title) {
  for (const auto& w : platform::windows_front_to_back()) {
    if (w.title == title) return w;
  }
  return std::nullopt;
}

class AccessibilityContext : public tavro_test::WithXSession<AccessibilityContext> {
 public:
  static XSession::Options options() { return {.window_manager = true, .session_bus = true}; }
  static void SetUpTestSuite() {
    WithXSession::SetUpTestSuite();
    entries_ = std::make_unique<DesktopEntries>();
  }
  static void TearDownTestSuite() {
    entries_.reset();
    WithXSession::TearDownTestSuite();
  }

 protected:
  void SetUp() override {
    WithXSession::SetUp();
    auto notes = x_->launch(kWindow, {"--app-id", "org.tavro.AxNotes", "--title", "Shopping list", "--text",
                                      "buy apples and pears", "--select", "4", "10", "--at", "100", "100"});
    ASSERT_TRUE(notes) << notes.error();
    notes_ = *notes;
  }
  // Every test starts from a desktop with only the notes window, also when the binary runs all
  // tests in one session.
  void TearDown() override {
    for (auto& window : {notes_, other_}) {
      if (window && !window->finished()) window->kill_and_wait();
    }
  }

  void point_at(int x, int y) { ASSERT_TRUE(x_->run("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y)})); }

  // The notes window in front, its selection made and readable over AT-SPI.
  ContextSnapshot focused_notes() {
    ContextSnapshot seen;
    eventually([&] {
      seen = context::accessibility::gather_snapshot();
      return seen.selected_text == "apples";
    });
    return seen;
  }

  static inline std::unique_ptr<DesktopEntries> entries_;
  std::shared_ptr<platform::ChildProcess> notes_;
  std::shared_ptr<platform::ChildProcess> other_;
};

TEST_F(AccessibilityContext, SnapshotNamesTheFocusedWindowItsApplicationAndTheSelection) {
  const ContextSnapshot s = focused_notes();
  EXPECT_EQ(s.selected_text, "apples") << describe(s);
  EXPECT_EQ(s.active_app, "Tavro Test Notes") << describe(s);
  EXPECT_EQ(s.active_app_bundle, "org.tavro.AxNotes") << describe(s);
  EXPECT_EQ(s.window_title, "Shopping list") << describe(s);
  EXPECT_TRUE(s.focused_element.has_value()) << describe(s);
  EXPECT_FALSE(s.cursor_position.has_value());
  EXPECT_LT(std::chrono::system_clock::now() - s.timestamp, 30s);
}

TEST_F(AccessibilityContext, TheLayerFollowsTheFrontmostApplicationThroughItsObserver) {
  focused_notes();
  tavro_test::LogCapture logs("tavro_lib::context");
  // The observer starts only with desktop accessibility on (on this session's own bus).
  ASSERT_EQ(platform::request_permission("accessibility", [] { return true; }), std::nullopt);
  auto owned = std::make_unique<context::accessibility::ContextLayer>();
  auto& layer = *owned;
  ASSERT_TRUE(layer.start(true, {}));
  EXPECT_EQ(threads_named("tavro-ax-observer"), 1);
  EXPECT_EQ(layer.snapshot().window_title, "Shopping list");
  for (const char* line : {"info Context layer starting (AX Observer)", "info AX observer started successfully",
                           "info Context layer started"}) {
    EXPECT_TRUE(logs.contains(line)) << line;
  }

  // Nobody asks: the observer re-reads when another window takes the focus and selects text.
  auto other = x_->launch(kWindow, {"--title", "Second window", "--text", "xyz and more", "--select", "0", "3",
                                    "--at", "700", "400"});
  ASSERT_TRUE(other) << other.error();
  other_ = *other;
  EXPECT_TRUE(eventually([&] { return layer.snapshot().selected_text == "xyz"; })) << describe(layer.snapshot());
  const ContextSnapshot s = layer.snapshot();
  EXPECT_EQ(s.window_title, "Second window") << describe(s);
  EXPECT_EQ(s.active_app, "ax_test_window") << describe(s);  // no desktop entry: the process name
  EXPECT_EQ(s.active_app_bundle, "Ax_test_window") << describe(s);  // then the WM_CLASS class

  owned.reset();
  EXPECT_EQ(threads_named("tavro-ax-observer"), 0);
}

TEST_F(AccessibilityContext, TheLayerFollowsTheFrontmostWindowRenamingItself) {
  focused_notes();
  // A browser switching tabs: the application and the focus stay, only the title changes.
  auto browser = x_->launch(kWindow, {"--title", "Inbox (3)", "--text", "words", "--rename", "Inbox (4)", "--rename",
                                      "Draft saved", "--at", "600", "300"});
  ASSERT_TRUE(browser) << browser.error();
  other_ = *browser;
  ASSERT_TRUE(eventually([&] { return context::accessibility::get_frontmost_app_info().pid == other_->pid(); }));
  ASSERT_EQ(platform::request_permission("accessibility", [] { return true; }), std::nullopt);
  context::accessibility::ContextLayer layer;
  ASSERT_TRUE(layer.start(true, {}));
  ASSERT_TRUE(eventually([&] { return layer.snapshot().window_title == "Inbox (3)"; })) << describe(layer.snapshot());

  OwnWindows own;
  // Nobody asks the layer: it has to notice each change by itself, and stamp the new reading.
  auto follows = [&](const std::string& title, auto&& change) {
    const auto before = std::chrono::system_clock::now();
    change();
    EXPECT_TRUE(eventually([&] { return layer.snapshot().window_title == title; })) << title << " " << describe(layer.snapshot());
    EXPECT_GE(layer.snapshot().timestamp, before) << describe(layer.snapshot());
  };
  follows("Inbox (4)", [&] { ASSERT_TRUE(other_->send_signal(SIGUSR1)); });

  // Another window comes to the front; its title is followed from then on (a legacy WM_NAME).
  const Window legacy = own.make({.x = 300, .y = 500, .width = 300, .height = 200, .pid = ::getpid(), .title = "Untitled"});
  ASSERT_TRUE(eventually([&] { return listed(legacy); }));
  ASSERT_TRUE(x_->run("xdotool", {"windowactivate", "--sync", std::to_string(legacy)}));
  ASSERT_TRUE(eventually([&] { return layer.snapshot().window_title == "Untitled"; })) << describe(layer.snapshot());
  follows("report.txt", [&] { own.rename(legacy, "report.txt"); });

  // And the first one again, once it is back in front.
  auto inbox = listed_titled("Inbox (4)");
  ASSERT_TRUE(inbox);
  follows("Inbox (4)", [&] { ASSERT_TRUE(x_->run("xdotool", {"windowactivate", "--sync", std::to_string(inbox->window)})); });
  follows("Draft saved", [&] { ASSERT_TRUE(other_->send_signal(SIGUSR1)); });
}

TEST_F(AccessibilityContext, StoryboardSnapshotDescribesTheWindowUnderTheCursorWhileOursIsInFront) {
  focused_notes();
  OwnWindows own;
  const Window ours = own.make({.x = 1200, .y = 600, .width = 300, .height = 200, .pid = ::getpid(), .title = "Tavro"});
  ASSERT_TRUE(eventually([&] { return listed(ours); }));
  ASSERT_TRUE(x_->run("xdotool", {"windowactivate", "--sync", std::to_string(ours)}));
  ASSERT_TRUE(eventually([] { return context::accessibility::get_frontmost_app_info().pid == ::getpid(); }));

  auto notes = listed_titled("Shopping list");
  ASSERT_TRUE(notes);
  point_at(notes->bounds.x + 20, notes->bounds.y + 40);
  ContextSnapshot s = context::accessibility::gather_storyboard_snapshot();
  EXPECT_EQ(s.active_app, "Tavro Test Notes") << describe(s);
  EXPECT_EQ(s.active_app_bundle, "org.tavro.AxNotes") << describe(s);
  EXPECT_EQ(s.window_title, "Shopping list") << describe(s);

  // Over our own window, and over no window at all: an empty snapshot at the epoch.
  for (auto [x, y] : {std::pair{1300, 700}, std::pair{1850, 50}}) {
    point_at(x, y);
    s = context::accessibility::gather_storyboard_snapshot();
    EXPECT_EQ(s, ContextSnapshot::empty_at_epoch()) << x << "," << y << " " << describe(s);
  }
}

TEST_F(AccessibilityContext, WindowUnderCursorSkipsDocksUnnamedProcessesAndKeepsEdges) {
  focused_notes();
  auto notes = listed_titled("Shopping list");
  ASSERT_TRUE(notes);
  const auto& b = notes->bounds;
  // The window manager's frame is part of the window: its bounds reach above the client area.
  EXPECT_GT(b.height, 120);

  OwnWindows own;
  // A dock of another process and a window naming no process, both over the notes window.
  const Window dock = own.make({.x = b.x, .y = b.y, .width = 40, .height = 40, .pid = ::getppid(),
                                .type = "_NET_WM_WINDOW_TYPE_DOCK", .title = "dock"});
  const Window anonymous = own.make({.x = b.x + 60, .y = b.y, .width = 40, .height = 40, .pid = 0, .title = "anon"});
  ASSERT_TRUE(eventually([&] { return listed(dock) && listed(anonymous); }));

  struct Case {
    int x, y;
    bool notes;
  };
  const Case cases[] = {
      {b.x, b.y, true},                           // under the dock, at the inclusive corner
      {b.x + 70, b.y + 10, true},                 // under the window without a pid
      {b.x + b.width - 1, b.y + b.height - 1, true},
      {b.x + b.width, b.y + 50, false},           // right edge: outside
      {b.x + 50, b.y + b.height, false},          // bottom edge: outside
  };
  for (const auto& c : cases) {
    point_at(c.x, c.y);
    auto found = context::screenshot::source_window_under_cursor();
    const bool is_notes = found && found->window == notes->window;
    EXPECT_EQ(is_notes, c.notes) << c.x << "," << c.y << " found "
                                 << (found ? std::to_string(found->window) + " " + found->title.value_or("-") : "nothing")
                                 << " notes " << notes->window;
    if (is_notes) {
      EXPECT_EQ(found->pid, notes_->pid());
      EXPECT_EQ(found->title, "Shopping list");
    }
  }
}

class AccessibilityWithoutBus : public tavro_test::WithXSession<AccessibilityWithoutBus> {
 public:
  static XSession::Options options() { return {.window_manager = true, .session_bus = false}; }
};

TEST_F(AccessibilityWithoutBus, WindowManagerFieldsStillFilledAndOneLineSaysWhy) {
  std::string pattern = (fs::temp_directory_path() / "tavro-ax-nobus-XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());
  tavro_test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string());
  tavro_test::ScopedEnv no_runtime_bus("XDG_RUNTIME_DIR", folder.string());
  tavro_test::ScopedEnv no_direct("AT_SPI_BUS_ADDRESS", std::nullopt);
  tavro_test::LogCapture logs("tavro_lib::context");

  auto window = x_->launch(kWindow, {"--title", "Plain window", "--text", "words", "--select", "0", "5"});
  ASSERT_TRUE(window) << window.error();
  ContextSnapshot s;
  EXPECT_TRUE(eventually([&] {
    s = context::accessibility::gather_snapshot();
    return s.window_title == "Plain window";
  })) << describe(s);
  s = context::accessibility::gather_snapshot();
  EXPECT_EQ(s.active_app, "ax_test_window") << describe(s);
  EXPECT_EQ(s.active_app_bundle, "Ax_test_window") << describe(s);
  EXPECT_FALSE(s.selected_text || s.focused_element || s.document_url) << describe(s);

  int why = 0;
  for (const auto& line : logs.lines()) why += line.starts_with("warning AT-SPI unavailable (");
  EXPECT_EQ(why, 1) << testing::PrintToString(logs.lines());
  fs::remove_all(folder);
}

}  // namespace

namespace {

class WithoutWindowManager : public tavro_test::WithXSession<WithoutWindowManager> {};

TEST_F(WithoutWindowManager, TheKeyboardFocusNamesTheFrontmostWindow) {
  // Nothing but the window manager's details is wanted here.
  tavro_test::ScopedEnv no_direct("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/tavro-test-bus");
  auto window = x_->launch(kWindow, {"--title", "Bare window", "--text", "words", "--select", "0", "5"});
  ASSERT_TRUE(window) << window.error();
  auto id = x_->run("xdotool", {"search", "--sync", "--name", "^Bare window$"});
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(x_->run("xdotool", {"windowfocus", "--sync", id->substr(0, id->find('\n'))}));
  ContextSnapshot s;
  EXPECT_TRUE(eventually([&] {
    s = context::accessibility::gather_snapshot();
    return s.window_title == "Bare window";
  })) << describe(s);
  EXPECT_EQ(s.active_app, "ax_test_window") << describe(s);
}

}  // namespace
