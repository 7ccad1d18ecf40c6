// Selection capture at Ctrl+G on a private Xvfb: the PRIMARY selection of a real GTK entry reaches
// the turn's request, while the clipboard and a focused terminal-like window are left alone;
// blank, missing, Latin-1 and very large selections; and the bounded child-process helper.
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
#include "support/log_capture.h"
#include "support/waiting.h"
#include "support/x_session.h"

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
  // The GTK window talks to a session bus; without one of its own it would start daemons that
  // outlive the test.
  static tavro_test::XSession::Options options() { return {.session_bus = true}; }

 protected:
  // xclip in the foreground (-quiet) owning a selection with the bytes of `content`, stopped
  // when the test ends; returns once the selection is owned.
  std::shared_ptr<platform::ChildProcess> own(const std::string& selection, const std::string& content,
                                              const std::string& target = "UTF8_STRING") {
    const fs::path file = x_->folder() / ("selection-" + std::to_string(owned_++));
    std::ofstream(file, std::ios::binary) << content;
    auto owner = x_->launch("xclip", {"-quiet", "-selection", selection, "-target", target, "-i", file.string()});
    EXPECT_TRUE(owner) << owner.error();
    EXPECT_TRUE(eventually([&] { return x_->run("xclip", {"-o", "-selection", selection, "-target", "TARGETS"}).has_value(); }));
    return owner ? *owner : nullptr;
  }
  std::string read(const std::string& selection) {
    return x_->run("xclip", {"-o", "-selection", selection}).value_or("<unreadable>");
  }

  int owned_ = 0;
};

TEST_F(SelectionCapture, TextSelectedInAGtkEntryReachesTheTurnsRequestAndNothingElseIsTouched) {
  Stopped clipboard{own("clipboard", "what the user copied earlier")};
  auto notes = x_->launch(kWindow, {"--title", "Notes", "--text", "the quarterly revenue chart", "--select", "4", "21"});
  ASSERT_TRUE(notes) << notes.error();
  Stopped notes_stopped{*notes};
  ASSERT_TRUE(eventually([&] { return read("primary") == "quarterly revenue"; }));

  // A terminal-like window has the keyboard focus when Ctrl+G is pressed: xev prints every key
  // event it receives (its window is named by -name).
  const fs::path keys = x_->folder() / "xev.txt";
  ASSERT_TRUE(x_->launch("sh", {"-c", R"(exec stdbuf -oL xev -name fake-terminal > "$0")", keys.string()}));
  std::string terminal;
  ASSERT_TRUE(eventually([&] {
    auto found = x_->run("xdotool", {"search", "--name", "^fake-terminal$"});
    terminal = found ? found->substr(0, found->find('\n')) : "";
    return !terminal.empty();
  }));
  ASSERT_TRUE(x_->run("xdotool", {"windowfocus", "--sync", terminal}));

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
  EXPECT_THAT(slurp(keys), testing::Not(testing::HasSubstr("KeyPress"))) << "a key event reached the focused window";
  EXPECT_THAT(slurp(keys), testing::Not(testing::HasSubstr("KeyRelease")));
  // The check can see keys at all: one typed now shows up.
  ASSERT_TRUE(x_->run("xdotool", {"key", "x"}));
  EXPECT_TRUE(eventually([&] { return slurp(keys).find("KeyPress event") != std::string::npos; }));
}

TEST_F(SelectionCapture, WhatOwnersOfferIsReadAsUtf8AndBlankMeansNothing) {
  const std::string large(5 * 1024 * 1024 + 17, 'w');  // past xclip's single-transfer size: INCR
  struct Case {
    const char* name;
    std::optional<std::string> owned;  // nothing: no program owns the selection
    std::string target;
    std::optional<std::string> captured;
  };
  const Case cases[] = {
      {"nobody owns it", std::nullopt, "", std::nullopt},
      {"only whitespace", " \n\t  ", "UTF8_STRING", std::nullopt},
      {"lines kept as selected", "first line\nsecond line\n", "UTF8_STRING", "first line\nsecond line\n"},
      {"UTF-8", "naïve café 中文", "UTF8_STRING", "naïve café 中文"},
      {"Latin-1 STRING only", "caf\xE9", "STRING", "café"},
      {"a selection sent in pieces", large, "UTF8_STRING", large},
  };
  auto unowned = [&] { return !x_->run("xclip", {"-o", "-selection", "primary", "-target", "TARGETS"}); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(eventually(unowned));
    Stopped owner{c.owned ? own("primary", *c.owned, c.target) : nullptr};
    EXPECT_EQ(app::capture_clipboard_sync(), c.captured);
  }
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
