// The running app's `get_context` names the window the user has in front (this binary runs
// inside scripts/virtual-session, which has a window manager and a session bus with AT-SPI).
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/process.h"
#include "running_app.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tavro_e2e;

TEST(ContextE2e, GetContextNamesTheFocusedWindowAndItsSelection) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this binary inside scripts/virtual-session";
  char pattern[] = "/tmp/tavro-e2e-XXXXXX";
  const fs::path home = ::mkdtemp(pattern);
  fs::create_directories(home / ".config/tavro");
  std::ofstream(home / ".config/tavro/onboarding_complete") << "1";
  {
    RunningApp app(home);
    ASSERT_TRUE(app.wait_ready());
    auto window = platform::spawn(command_of(TAVRO_AX_TEST_WINDOW, {"--title", "Quarterly report draft", "--text",
                                                                   "revenue grew fast", "--select", "0", "7"}));
    ASSERT_TRUE(window) << window.error();
    // A GTK program starting on a loaded machine can take longer than one tool call may wait.
    std::string id;
    for (int i = 0; i < 300 && id.empty(); ++i, std::this_thread::sleep_for(100ms)) {
      id = tool({"xdotool", "search", "--name", "^Quarterly report draft$"});
    }
    ASSERT_FALSE(id.empty());
    tool({"xdotool", "windowactivate", "--sync", id.substr(0, id.find('\n'))});

    core::Json context;
    for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(100ms)) {
      auto answer = core::parse_json(app.cli({"invoke", "get_context", "{}"}).stdout_text);
      if (answer) context = *answer;
      if (context.is_object() && context["selected_text"] == "revenue") break;
    }
    EXPECT_EQ(context["window_title"], "Quarterly report draft") << context.dump();
    EXPECT_EQ(context["active_app"], "ax_test_window") << context.dump();
    EXPECT_EQ(context["selected_text"], "revenue") << context.dump();
    EXPECT_TRUE(context["cursor_position"].is_null()) << context.dump();
    (*window)->kill_and_wait();
  }
  fs::remove_all(home);
}
