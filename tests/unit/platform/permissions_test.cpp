// Linux stand-ins for the privacy grants: reachability decides, and a missing microphone is
// answered with the settings window or a sentence.
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/permissions.h"
#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;

// With DISPLAY set, screen recording and accessibility report granted and a screen request needs
// no answer, while the microphone follows the probe passed in. With DISPLAY unset, screen
// recording is refused and the request returns a sentence that mentions X11.
TEST(Permissions, ScreenFollowsTheX11DisplayAndMicrophoneTheProbe) {
  {
    tavro_test::ScopedEnv display("DISPLAY", ":7");
    auto p = platform::check_permissions([] { return true; });
    EXPECT_TRUE(p.screen_recording);
    EXPECT_TRUE(p.microphone);
    EXPECT_TRUE(p.accessibility);
    EXPECT_EQ(platform::request_permission("screen_recording", [] { return true; }), std::nullopt);
  }
  tavro_test::ScopedEnv wayland_only("DISPLAY", std::nullopt);
  auto p = platform::check_permissions([] { return false; });
  EXPECT_FALSE(p.screen_recording);
  EXPECT_FALSE(p.microphone);
  auto answer = platform::request_permission("screen_recording", [] { return false; });
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("X11"), std::string::npos) << *answer;
}

// PATH is narrowed to an empty private folder so that no settings program can be found, and
// request_permission falls back to the fixed sentence.
TEST(Permissions, MissingMicrophoneOpensSoundSettingsOrSaysWhatToDo) {
  auto bin = fs::temp_directory_path() / ("tavro-perm-" + std::to_string(::getpid()));
  fs::create_directories(bin);
  tavro_test::ScopedEnv path("PATH", bin.string());
  const auto none = [] { return false; };
  auto answer = platform::request_permission("microphone", none);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "Connect a microphone, then choose it as the input device in your sound settings.");

  // With a settings program present it is started and nothing needs saying.
  auto marker = bin / "opened";
  // A shell script under the settings program's name writes its arguments to marker. It is started
  // without waiting, so the loop below polls for the marker for up to 50 × 20ms = 1s.
  std::ofstream(bin / "pavucontrol") << "#!/bin/sh\necho \"$@\" > " << marker.string() << "\n";
  fs::permissions(bin / "pavucontrol", fs::perms::owner_all);
  EXPECT_EQ(platform::request_permission("microphone", none), std::nullopt);
  for (int i = 0; i < 50 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream opened(marker);
  std::string args;
  std::getline(opened, args);
  EXPECT_EQ(args, "--tab=4");

  // A microphone that is present needs no action, and an unknown permission is answered with a
  // message naming it.
  EXPECT_EQ(platform::request_permission("microphone", [] { return true; }), std::nullopt);
  EXPECT_EQ(platform::request_permission("camera", none), "Unknown permission: camera");
  fs::remove_all(bin);
}

}  // namespace
