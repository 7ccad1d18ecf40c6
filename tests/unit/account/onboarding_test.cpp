// First-run setup state: the requirement order, the audio start-up state machine and the marker.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "account/onboarding.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Fixture for tests that change onboarding's process-wide globals. Those globals outlive a single
// test, so each test has to begin from a known baseline.
class Onboarding : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets both flags and the status before every test. Without this, a START_REQUESTED left
    // raised or a runtime failure set by an earlier test would carry over and change what the next
    // test sees.
    onboarding::AUDIO_RUNTIME_FAILED = false;
    onboarding::START_REQUESTED = false;
    onboarding::set_audio_status("waiting");
  }
};

// Each row meets every requirement before the one whose message it expects. Later requirements may
// also be missing, so the rows show that the earliest unmet one in the order AI, microphone,
// screen, accessibility, model is named. For example, row three has screen, accessibility and
// model all false, yet only the screen message comes back.
TEST_F(Onboarding, FirstMissingRequirementWins) {
  struct Case {
    bool ai, mic, screen, ax, model;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {false, false, false, false, false, "Tavro's included AI service is not configured."},
      {true, false, false, true, true, "Connect a microphone and choose it as the input device in your system settings."},
      {true, true, false, false, false, "Tavro Lite cannot read the screen: log in to an X11 (Xorg) session, then start Tavro Lite again."},
      {true, true, true, false, true, "Enable Accessibility for Tavro Lite so it can read window and document context."},
      {true, true, true, true, false, "Wait for the speech model to finish downloading, or retry the download."},
      {true, true, true, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(onboarding::check_requirements(c.ai, c.mic, c.screen, c.ax, c.model), c.expected);
  }
}

TEST_F(Onboarding, StartRequestIsRaisedOnceAndNotWhileRunning) {
  onboarding::request_start();
  // exchange(false) checks the flag and lowers it in one step, so the load after the second
  // request shows whether that request raised it again.
  EXPECT_TRUE(onboarding::START_REQUESTED.exchange(false));
  onboarding::request_start();  // still "starting": nothing new
  EXPECT_FALSE(onboarding::START_REQUESTED.load());
  EXPECT_EQ(onboarding::audio_status().state, "starting");

  // Once the state is ready, a start request neither raises the flag nor moves the state back to
  // starting.
  onboarding::set_audio_status("ready");
  EXPECT_TRUE(onboarding::audio_ready());
  onboarding::request_start();
  EXPECT_FALSE(onboarding::START_REQUESTED.load());
  EXPECT_EQ(onboarding::audio_status().state, "ready");

  // A failed start may be retried.
  onboarding::set_audio_status("error", "Microphone capture failed: gone");
  EXPECT_EQ(onboarding::to_json(onboarding::audio_status()).dump(), R"({"state":"error","error":"Microphone capture failed: gone"})");
  onboarding::request_start();
  EXPECT_TRUE(onboarding::START_REQUESTED.load());
  EXPECT_EQ(onboarding::to_json(onboarding::audio_status()).dump(), R"({"state":"starting","error":null})");
}

// With AUDIO_RUNTIME_FAILED set, audio_ready is false even while the state is ready. A later
// "ready" does not replace "error", and request_start raises nothing.
TEST_F(Onboarding, RuntimeFailureBlocksReadyAndStarts) {
  onboarding::set_audio_status("ready");
  onboarding::AUDIO_RUNTIME_FAILED = true;
  EXPECT_FALSE(onboarding::audio_ready());
  onboarding::set_audio_status("error", "The microphone stopped.");
  onboarding::set_audio_status("ready");
  EXPECT_EQ(onboarding::audio_status().state, "error");
  onboarding::request_start();
  EXPECT_FALSE(onboarding::START_REQUESTED.load());
}

TEST_F(Onboarding, MarkerIsARegularFileWrittenWhole) {
  // TempHome gives the test a fresh home, so settings_dir points inside it and the marker starts
  // out absent.
  tavro_test::TempHome home;
  EXPECT_FALSE(onboarding::is_onboarding_complete());

  auto dir = *onboarding::settings_dir();
  // A directory at the marker path must read as not complete and must make save_completion fail.
  // The empty directory is then removed so a real save can follow.
  fs::create_directories(dir / "onboarding_complete");  // a folder of that name does not count
  EXPECT_FALSE(onboarding::is_onboarding_complete());
  EXPECT_FALSE(onboarding::save_completion(dir).has_value());
  fs::remove(dir / "onboarding_complete");

  ASSERT_TRUE(onboarding::save_completion(dir));
  // Saving over an existing marker succeeds, and the content stays the single character 1.
  ASSERT_TRUE(onboarding::save_completion(dir));  // again: replaced, not an error
  EXPECT_TRUE(onboarding::is_onboarding_complete());
  std::ifstream marker(dir / "onboarding_complete");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), "1");
  // Masking with perms::all keeps only the permission bits, which must be exactly owner read and
  // write (0600).
  EXPECT_EQ(fs::status(dir / "onboarding_complete").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Any entry with an extension in the settings folder would be a write-then-rename temporary file
  // left behind.
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().extension(), "") << "temporary file left behind: " << entry.path();
  }
}

TEST_F(Onboarding, MarkerFailureNamesTheCause) {
  tavro_test::TempHome home;
  auto dir = *onboarding::settings_dir();
  fs::create_directories(dir.parent_path());
  // A regular file sits where the settings folder should be, so creating the folder fails. The
  // error must start with the fixed prefix, followed by the cause.
  std::ofstream(dir) << "a file where the folder should be";
  auto saved = onboarding::save_completion(dir);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Could not create Tavro settings: ")) << saved.error();
}

}  // namespace
