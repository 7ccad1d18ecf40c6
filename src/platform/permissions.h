#pragma once
// What stands in for the desktop privacy grants on Linux. An X11 session needs no grant to read
// the screen or other windows' accessibility tree, so those two are about reachability: the
// screen is readable when an X display is and the session is not Wayland (XWayland sets DISPLAY
// there too, but X11 capture then sees only the X11 windows), and accessibility needs nothing.
// The microphone is "granted" when a default input device exists.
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

[[nodiscard]] Permissions check_permissions(const MicrophoneProbe& microphone_available);

// For "microphone", "screen_recording" or "accessibility": nothing when the permission holds or
// the desktop's settings were opened for the user, else a sentence saying what to do.
[[nodiscard]] std::optional<std::string> request_permission(std::string_view permission,
                                                            const MicrophoneProbe& microphone_available);

}  // namespace platform
