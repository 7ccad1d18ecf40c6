// Linux stand-ins for the privacy grants: reachability decides, a missing microphone is answered
// with the settings window or a sentence, and accessibility is the desktop's accessibility switch
// on a private session bus.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/permissions.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;

// The screen counts as readable only with a non-empty DISPLAY and no sign of Wayland. A session
// type of "wayland" or a non-empty WAYLAND_DISPLAY rules it out even under XWayland, and an empty
// variable counts as unset.
TEST(Permissions, ScreenNeedsAnX11SessionNotJustADisplay) {
  struct Case {
    const char* what;
    std::optional<std::string> display, session_type, wayland_display;
    bool readable;
    bool says_wayland;
  };
  const Case cases[] = {
      {"X11 session", ":0", "x11", std::nullopt, true, false},
      {"display without a session type (Xvfb, ssh -X)", ":7", std::nullopt, std::nullopt, true, false},
      {"an empty WAYLAND_DISPLAY is no compositor", ":0", "x11", "", true, false},
      {"Wayland session under XWayland", ":0", "wayland", "wayland-0", false, true},
      {"Wayland session type alone", ":0", "wayland", std::nullopt, false, true},
      {"Wayland compositor without a session type", ":1", std::nullopt, "wayland-1", false, true},
      {"Wayland without XWayland", std::nullopt, "wayland", "wayland-0", false, true},
      {"no display at all", std::nullopt, "tty", std::nullopt, false, false},
      {"an empty DISPLAY", "", std::nullopt, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    tavro_test::ScopedEnv display("DISPLAY", c.display);
    tavro_test::ScopedEnv session_type("XDG_SESSION_TYPE", c.session_type);
    tavro_test::ScopedEnv wayland_display("WAYLAND_DISPLAY", c.wayland_display);
    // Both probes answer true, so only the environment decides screen_recording.
    const auto p = platform::check_permissions([] { return true; }, [] { return true; });
    EXPECT_EQ(p.screen_recording, c.readable) << c.what;
    const auto answer = platform::request_permission("screen_recording", [] { return true; });
    if (c.readable) {
      EXPECT_EQ(answer, std::nullopt) << c.what;
      continue;
    }
    ASSERT_TRUE(answer) << c.what;
    // When unreadable, the answer always ends with the X11 login advice and names Wayland only in
    // the Wayland cases.
    EXPECT_TRUE(answer->ends_with("Log in to an X11 (Xorg) session, then start Tavro Lite again.")) << c.what << ": " << *answer;
    EXPECT_EQ(answer->find("Wayland") != std::string::npos, c.says_wayland) << c.what << ": " << *answer;
  }
}

TEST(Permissions, MicrophoneAndAccessibilityFollowTheirProbes) {
  for (const bool present : {true, false}) {
    // The two probes give opposite answers, so swapping them in check_permissions would show.
    const auto p = platform::check_permissions([present] { return present; }, [present] { return !present; });
    EXPECT_EQ(p.microphone, present);
    EXPECT_EQ(p.accessibility, !present);
  }
}

TEST(Permissions, MissingMicrophoneOpensSoundSettingsOrSaysWhatToDo) {
  tavro_test::TempHome home;
  const auto bin = home.path() / "bin";
  fs::create_directories(bin);
  // PATH holds only an empty folder, so no settings program is found and the advice sentence comes
  // back.
  tavro_test::ScopedEnv path("PATH", bin.string());
  const auto none = [] { return false; };
  auto answer = platform::request_permission("microphone", none);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "Connect a microphone, then choose it as the input device in your sound settings.");

  // With a settings program present it is started and nothing needs saying.
  auto marker = bin / "opened";
  // A fake pavucontrol writes its arguments into the marker file.
  std::ofstream(bin / "pavucontrol") << "#!/bin/sh\necho \"$@\" > " << marker.string() << "\n";
  fs::permissions(bin / "pavucontrol", fs::perms::owner_all);
  EXPECT_EQ(platform::request_permission("microphone", none), std::nullopt);
  // Returning nullopt does not wait for the program, so the marker is polled for up to 50 × 20 ms
  // = 1 s.
  for (int i = 0; i < 50 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream opened(marker);
  std::string args;
  std::getline(opened, args);
  EXPECT_EQ(args, "--tab=4");

  // A present microphone needs nothing, and an unknown name gets a message naming it.
  EXPECT_EQ(platform::request_permission("microphone", [] { return true; }), std::nullopt);
  EXPECT_EQ(platform::request_permission("camera", none), "Unknown permission: camera");
}

// IsEnabled as another client of the session bus sees it.
std::string is_enabled(const tavro_test::XSession& x) {
  // Asks the bus for the IsEnabled property; gdbus prints it in the form "(<false>,)" followed by
  // a newline.
  auto answer = x.run("gdbus", {"call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                                "--method", "org.freedesktop.DBus.Properties.Get", "org.a11y.Status", "IsEnabled"});
  return answer ? *answer : "no answer: " + answer.error();
}

TEST(Permissions, AccessibilityIsTheDesktopSwitchTurnedOnByTheGrantAndOffByItsRevocation) {
  // The session runs with its own bus, so switching accessibility here does not touch the desktop
  // running the test.
  auto x = tavro_test::XSession::start({.session_bus = true});
  ASSERT_TRUE(x) << x.error();
  const auto microphone = [] { return true; };

  EXPECT_FALSE(platform::desktop_accessibility_on());
  EXPECT_FALSE(platform::check_permissions(microphone).accessibility);
  EXPECT_EQ(is_enabled(**x), "(<false>,)\n");

  // The grant turns the switch on, and a second grant still answers nullopt. Revoking turns it off
  // and is likewise quiet when repeated.
  EXPECT_EQ(platform::request_permission("accessibility", microphone), std::nullopt);
  EXPECT_EQ(is_enabled(**x), "(<true>,)\n");
  EXPECT_TRUE(platform::check_permissions(microphone).accessibility);
  EXPECT_EQ(platform::request_permission("accessibility", microphone), std::nullopt) << "already on";

  EXPECT_EQ(platform::revoke_permission("accessibility"), std::nullopt);
  EXPECT_EQ(is_enabled(**x), "(<false>,)\n");
  EXPECT_FALSE(platform::check_permissions(microphone).accessibility);
  EXPECT_EQ(platform::revoke_permission("accessibility"), std::nullopt) << "already off";

  // Only accessibility can be revoked; other known names get advice and unknown ones a message.
  EXPECT_EQ(platform::revoke_permission("microphone"),
            "Tavro Lite can switch off only desktop accessibility; change the others in your system settings.");
  EXPECT_EQ(platform::revoke_permission("camera"), "Unknown permission: camera");
}

TEST(Permissions, WithoutASessionBusAccessibilityIsOffAndTheGrantSaysWhy) {
  // With no bus address and a runtime folder that holds no bus, accessibility reads as off and the
  // grant explains why.
  tavro_test::TempHome home;  // an XDG_RUNTIME_DIR without a bus in it
  tavro_test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  tavro_test::ScopedEnv runtime("XDG_RUNTIME_DIR", home.path().string());
  EXPECT_FALSE(platform::desktop_accessibility_on());
  EXPECT_EQ(platform::request_permission("accessibility", [] { return true; }),
            "Could not switch desktop accessibility on: no session bus");
}

}  // namespace
