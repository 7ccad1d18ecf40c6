// Selection capture at Ctrl+G on a private Xvfb with a window manager: the PRIMARY selection of
// a real GTK entry in the frontmost window reaches the turn's request, while the clipboard and the
// focused window's keyboard are left alone; a selection held by any other program is never read;
// blank, missing, Latin-1, ill-formed and very large selections; an owner that never answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "account/onboarding.h"
#include "app/selection_capture.h"
#include "app/shortcut_handler.h"
#include "loop_rig.h"
#include "platform/desktop_context.h"
#include "platform/selection.h"
#include "support/log_capture.h"
#include "support/waiting.h"
#include "support/x_session.h"
// Last: Xlib's macros (None, Bool, …) clash with GoogleTest's names.
#include "platform/linux/x11_properties.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::KeyState;

constexpr const char* kWindow = TAVRO_AX_TEST_WINDOW;

using tavro_test::eventually;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The window that owns PRIMARY (None: nobody), asked on a connection of the test's own.
Window primary_owner() {
  auto display = platform::x11::open_display();
  return display ? XGetSelectionOwner(display.get(), XA_PRIMARY) : None;
}

// Stops a program the test started when the test ends, whichever way it ends: a selection owner
// left running would own the selection of the next test.
struct Stopped {
  std::shared_ptr<platform::ChildProcess> child;
  ~Stopped() {
    if (child) child->kill_and_wait();
  }
};

class SelectionCapture : public tavro_test::WithXSession<SelectionCapture> {
 public:
  // The window manager says which window is in front (_NET_ACTIVE_WINDOW). The GTK window talks
  // to a session bus; without one of its own it would start daemons that outlive the test.
  static tavro_test::XSession::Options options() { return {.window_manager = true, .session_bus = true}; }

 protected:
  // xclip in the foreground (-quiet) owning a selection with the bytes of `content`, stopped
  // when the test ends; returns once the selection is owned.
  std::shared_ptr<platform::ChildProcess> own(const std::string& selection, const std::string& content) {
    auto owner = x_->launch("xclip", {"-quiet", "-selection", selection, "-i", write(content).string()});
    EXPECT_TRUE(owner) << owner.error();
    EXPECT_TRUE(eventually([&] { return read(selection) == content; }));
    return owner ? *owner : nullptr;
  }
  std::string read(const std::string& selection) {
    return x_->run("xclip", {"-o", "-selection", selection}).value_or("<unreadable>");
  }
  fs::path write(const std::string& content) {
    const fs::path file = x_->folder() / ("selection-" + std::to_string(files_++));
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

  // The test window, once it is the frontmost window and (`owns_primary`) holds the selection.
  std::shared_ptr<platform::ChildProcess> in_front(std::vector<std::string> args, bool owns_primary) {
    auto window = x_->launch(kWindow, std::move(args));
    EXPECT_TRUE(window) << window.error();
    if (!window) return nullptr;
    EXPECT_TRUE(eventually([&] { return is_frontmost(**window) && (!owns_primary || primary_owner() != None); }));
    return *window;
  }
  static bool is_frontmost(platform::ChildProcess& window) {
    auto front = platform::frontmost_app();
    return front && front->pid == window.pid();
  }

  int files_ = 0;
};

TEST_F(SelectionCapture, TextSelectedInTheFrontmostGtkEntryReachesTheTurnsRequestAndNothingElseIsTouched) {
  Stopped clipboard{own("clipboard", "what the user copied earlier")};
  const fs::path keys = x_->folder() / "keys.txt";
  Stopped notes{in_front({"--title", "Notes", "--text", "the quarterly revenue chart", "--select", "4", "21",
                          "--keys-to", keys.string()},
                         true)};
  ASSERT_TRUE(notes.child);
  ASSERT_TRUE(eventually([&] { return read("primary") == "quarterly revenue"; }));
  // GTK owns PRIMARY with a hidden window of its own, not the one the user sees: the capture has
  // to tell programs apart, not windows.
  EXPECT_NE(primary_owner(), platform::frontmost_app()->window);

  loop_test::LoopRig rig;
  rig.home.write(".config/tavro/onboarding_complete", "");
  onboarding::set_audio_status("ready");
  rig.application.setup.check_permissions = [] {
    return core::Json{{"accessibility", true}, {"microphone", true}, {"screen_recording", true}};
  };
  rig.application.setup.model_ready = [] { return true; };
  rig.application.services.capture_selection = [] { return app::capture_clipboard_sync(); };
  ASSERT_TRUE(rig.shell.create_window({"overlay", "Tavro", "index.html", 400, 260, 1500, 20}));
  rig.start();

  app::handle_shortcut(rig.application, KeyState::Pressed);
  app::handle_shortcut(rig.application, KeyState::Released);
  EXPECT_TRUE(rig.log.contains("info Cmd+G: captured selection (17 chars)"));
  rig.type("what is wrong with the chart on my screen");
  ASSERT_TRUE(rig.record.wait([&] { return rig.record.starts().size() == 1; }));
  {
    std::lock_guard lock(rig.application.lock);
    auto context = rig.application.app.tasks.take_context(rig.record.starts()[0].task_id);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->snapshot.selected_text, "quarterly revenue");
  }
  onboarding::set_audio_status("waiting");

  EXPECT_EQ(read("clipboard"), "what the user copied earlier");
  EXPECT_EQ(read("primary"), "quarterly revenue");
  EXPECT_EQ(slurp(keys), "") << "a key event reached the focused window";
  // The check can see keys at all: one typed now shows up.
  ASSERT_TRUE(x_->run("xdotool", {"key", "x"}));
  EXPECT_TRUE(eventually([&] { return slurp(keys).find("KeyPress x") != std::string::npos; }));
}

TEST_F(SelectionCapture, ASelectionHeldByAnyOtherProgramThanTheFrontmostOneIsNeverRead) {
  Stopped notes{in_front({"--title", "Notes", "--text", "the quarterly revenue chart", "--select", "4", "13"}, true)};
  ASSERT_TRUE(notes.child);
  ASSERT_TRUE(eventually([&] { return read("primary") == "quarterly"; }));
  EXPECT_EQ(app::capture_clipboard_sync(), "quarterly");

  // Another window comes to the front; the selection stays with the one behind it.
  Stopped other{in_front({"--title", "Terminal", "--text", "nothing selected here"}, false)};
  ASSERT_TRUE(other.child);
  ASSERT_EQ(read("primary"), "quarterly");
  EXPECT_EQ(app::capture_clipboard_sync(), std::nullopt);

  // Back in front, its own selection counts again.
  ASSERT_TRUE(x_->run("xdotool", {"search", "--name", "^Notes$", "windowactivate", "--sync"}));
  ASSERT_TRUE(eventually([&] { return is_frontmost(*notes.child); }));
  EXPECT_EQ(app::capture_clipboard_sync(), "quarterly");

  // A program in the background takes the selection (a password selected in a terminal minutes
  // ago, xclip from a script): still there for anyone to paste, but not part of a request.
  Stopped stale{own("primary", "hunter2")};
  ASSERT_TRUE(is_frontmost(*notes.child));
  EXPECT_EQ(app::capture_clipboard_sync(), std::nullopt);
}

TEST_F(SelectionCapture, WhatTheFrontmostWindowOffersIsReadAsUtf8UpToTheLimitAndBlankMeansNothing) {
  const std::string exactly_the_limit(platform::kSelectionByteLimit, 'w');
  // "中" is three bytes: a cut at the byte limit would split one.
  std::string cjk;
  for (int i = 0; i < 5 * 1024 * 1024 / 3; ++i) cjk += "中";
  const std::string cjk_cut = cjk.substr(0, platform::kSelectionByteLimit / 3 * 3);
  struct Case {
    const char* name;
    std::optional<std::string> owned;  // nothing: the window holds no selection
    std::string target;
    std::optional<std::string> captured;
    bool cut = false;
  };
  const Case cases[] = {
      {"nothing selected", std::nullopt, "", std::nullopt},
      {"only whitespace", " \n\t  ", "UTF8_STRING", std::nullopt},
      {"lines kept as selected", "first line\nsecond line\n", "UTF8_STRING", "first line\nsecond line\n"},
      {"UTF-8", "naïve café 中文", "UTF8_STRING", "naïve café 中文"},
      {"Latin-1 STRING only", "caf\xE9", "STRING", "café"},
      {"ill-formed UTF-8", "ok \xFF\xC3( end\xE4\xB8", "UTF8_STRING", "ok \uFFFD\uFFFD( end\uFFFD"},
      {"exactly the limit, sent in pieces", exactly_the_limit, "UTF8_STRING", exactly_the_limit},
      {"five times the limit, sent in pieces", cjk, "UTF8_STRING", cjk_cut, true},
  };
  auto unowned = [] { return primary_owner() == None; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(eventually(unowned));
    std::vector<std::string> args = {"--title", "Source", "--text", "words"};
    if (c.owned) args.insert(args.end(), {"--primary", write(*c.owned).string(), "--primary-target", c.target});
    Stopped window{in_front(args, c.owned.has_value())};
    ASSERT_TRUE(window.child);
    tavro_test::LogCapture log("tavro_lib");
    EXPECT_EQ(app::capture_clipboard_sync(), c.captured);
    const std::string cut_line = "info Selection longer than 1048576 bytes: kept the first " +
                                 std::to_string(cjk_cut.size()) + " bytes";
    EXPECT_EQ(log.contains(cut_line), c.cut) << testing::PrintToString(log.lines());
  }
}

TEST_F(SelectionCapture, AnOwnerThatNeverAnswersIsGivenUpAtTheTimeLimit) {
  Stopped hung{in_front({"--title", "Stuck", "--text", "words", "--primary", write("never sent").string(), "--hang"},
                        true)};
  ASSERT_TRUE(hung.child);
  EXPECT_EQ(app::capture_clipboard_sync(500ms), std::nullopt);
}

TEST(OutputSyncWithTimeout, ReturnsTheOutputOrKillsTheChildItStartedAtTheLimit) {
  auto command = [](std::string program, std::vector<std::string> args) {
    platform::ProcessSpec child;
    child.program = std::move(program);
    child.args = std::move(args);
    return child;
  };
  auto done = app::output_sync_with_timeout(command("sh", {"-c", "printf out; printf err >&2; exit 3"}));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->stdout_text, "out");
  EXPECT_EQ(done->stderr_text, "err");
  EXPECT_EQ(done->status.code, 3);

  EXPECT_FALSE(app::output_sync_with_timeout(command("/nonexistent/tool", {})));

  tavro_test::LogCapture log("tavro_lib");
  EXPECT_FALSE(app::output_sync_with_timeout(command("sleep", {"30"}), 300ms));
  pid_t pid = 0;
  for (const auto& line : log.lines()) {
    if (std::sscanf(line.c_str(), "warning Sync subprocess (pid %d) timed out after 0.3s", &pid) == 1) break;
  }
  ASSERT_GT(pid, 0) << testing::PrintToString(log.lines());
  EXPECT_EQ(::kill(pid, 0), -1) << "the child still runs";
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
