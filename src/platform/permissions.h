#pragma once
// What stands in for the desktop privacy grants on Linux. An X11 session needs no grant to read
// the screen, so that one is about reachability: the screen is readable when an X display is and
// the session is not Wayland (XWayland sets DISPLAY there too, but X11 capture then sees only the
// X11 windows). Accessibility is the desktop's accessibility switch, without which browsers keep
// their pages (and so the document URL) off the accessibility bus. The microphone is "granted"
// when a default input device exists.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Permissions {
  bool accessibility = false;
  bool microphone = false;
  bool screen_recording = false;
};

// Asks the audio system for a default input device: may take a few hundred milliseconds (PortAudio
// enumerates every device), so never call it on the main thread.
using MicrophoneProbe = std::function<bool()>;

// Whether desktop accessibility is on; a D-Bus round trip (starting the accessibility bus
// launcher when it is not running yet), so never on the main thread. False when the session bus
// or the launcher cannot say.
using AccessibilityProbe = std::function<bool()>;
[[nodiscard]] bool desktop_accessibility_on();

[[nodiscard]] Permissions check_permissions(const MicrophoneProbe& microphone_available,
                                            const AccessibilityProbe& accessibility_on = desktop_accessibility_on);

// For "microphone", "screen_recording" or "accessibility": nothing when the permission holds, the
// desktop's settings were opened for the user, or (accessibility) the switch was turned on; else a
// sentence saying what to do. Turning accessibility on is desktop-wide and lasting: ask the user
// first.
[[nodiscard]] std::optional<std::string> request_permission(std::string_view permission,
                                                            const MicrophoneProbe& microphone_available);

// The way back for the one grant Tavro Lite makes itself: "accessibility" turns desktop
// accessibility off again. Nothing when it is off, else the sentence to show.
[[nodiscard]] std::optional<std::string> revoke_permission(std::string_view permission);

}  // namespace platform
