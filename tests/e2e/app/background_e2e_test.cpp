// The running app's memory of the screen and the selection at Ctrl+G (this binary runs inside
// scripts/virtual-session): after half a minute of background capture a spoken turn carries the
// frames of that half-minute into its capture session, and the PRIMARY selection into its request.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "running_app.h"
#include "support/whisper_test_model.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tavro_e2e;

namespace {

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

TEST(BackgroundE2e, ATurnAfterHalfAMinuteCarriesTheFramesBeforeItAndTheSelectedText) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this binary inside scripts/virtual-session";
  char pattern[] = "/tmp/tavro-e2e-XXXXXX";
  const fs::path home = ::mkdtemp(pattern);
  fs::create_directories(home / ".config/tavro");
  std::ofstream(home / ".config/tavro/onboarding_complete") << "1";
  const std::string request = "what is wrong with the chart on my screen";
  {
    const auto model = tavro_test::whisper_sentence_model({.sentence = request, .end_seconds = 2.5});
    RunningApp app(home, {{"TAVRO_WHISPER_MODEL", model.string()}, kNoAiService});
    ASSERT_TRUE(app.wait_ready());
    ASSERT_EQ(wait_for_capture(app), "ready");

    // Half a minute of screen memory: a frame every 2 s, the ring full at 15.
    for (int i = 0; i < 450 && count_of(app.log(), "Captured frame: ") < 16; ++i) std::this_thread::sleep_for(100ms);
    std::string log = app.log();
    ASSERT_GE(count_of(log, "Captured frame: "), 16u) << log;
    EXPECT_THAT(log, testing::HasSubstr("Background capture started (every 2s, 30s buffer, max 15 frames)"));
    EXPECT_THAT(log, testing::HasSubstr("OCR helper ready"));
    EXPECT_THAT(log, testing::HasSubstr("Frame unchanged, skipping OCR"));
    // The virtual session has no system bus, as containers don't: the app runs without pausing.
    EXPECT_THAT(log, testing::ContainsRegex("Failed to start sleep/wake listener: |Sleep/wake listener started"));

    // Some text is selected in the window in front when Ctrl+G is pressed (the selection of a
    // program in the background would not count).
    auto owner = platform::spawn(command_of(TAVRO_AX_TEST_WINDOW, {"--title", "Revenue notes", "--text",
                                                                  "the revenue by region chart", "--select", "4", "21"}));
    ASSERT_TRUE(owner) << owner.error();
    std::string id;
    for (int i = 0; i < 300 && id.empty(); ++i, std::this_thread::sleep_for(100ms)) {
      id = tool({"xdotool", "search", "--name", "^Revenue notes$"});
    }
    ASSERT_FALSE(id.empty());
    tool({"xdotool", "windowactivate", "--sync", id.substr(0, id.find('\n'))});
    for (int i = 0; i < 100 && tool({"xclip", "-o", "-selection", "primary"}) != "revenue by region"; ++i) {
      std::this_thread::sleep_for(50ms);
    }

    spoken_turn(app, request);
    log = app.log();
    EXPECT_THAT(log, testing::HasSubstr("Cmd+G: captured selection (17 chars)"));
    std::smatch stopped;
    ASSERT_TRUE(std::regex_search(log, stopped, std::regex(R"(Capture session stopped: \d+ frames, \d+ cursor points, \d+ms duration, (\d+) pre-activation frames)")))
        << log;
    EXPECT_EQ(stopped[1], "15") << stopped[0];
    EXPECT_THAT(log, testing::HasSubstr("Task context carries the selection captured at Ctrl+G (17 chars)"));
    (*owner)->kill_and_wait();
  }
  fs::remove_all(home);
}

}  // namespace
