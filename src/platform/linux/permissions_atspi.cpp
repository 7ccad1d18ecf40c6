/*
 * Answers the platform permission calls on Linux. Accessibility is the AT-SPI desktop
 * accessibility setting, screen recording means running in a real X11 session, and the microphone
 * comes from a probe the caller passes in. Requests and revokes return nullopt when the permission
 * is already in the wanted state or was switched, and otherwise a message for the user. Sound
 * settings windows opened for a request are kept alive in a static list until the app quits.
 */
#include "platform/permissions.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "platform/linux/atspi_bus.h"
#include "platform/process.h"

namespace platform {
namespace {

// An empty value counts as unset, so an empty DISPLAY does not count as an X11 session.
bool nonempty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// XWayland gives a Wayland session a DISPLAY as well; only a real X11 session lets X11 capture
// see every window.
bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  // Either sign is enough: the session type says wayland, or a Wayland display name is set.
  return (type != nullptr && std::string_view(type) == "wayland") || nonempty_env("WAYLAND_DISPLAY");
}

bool x11_screen_readable() { return nonempty_env("DISPLAY") && !wayland_session(); }

// Only the first sentence changes, depending on whether a Wayland session was detected.
std::string x11_session_needed() {
  constexpr std::string_view kLogIn = "Log in to an X11 (Xorg) session, then start Tavro Lite again.";
  if (wayland_session()) {
    return fmt::format("Tavro Lite reads the screen through X11, which sees only X11 windows in a Wayland session. {}", kLogIn);
  }
  return fmt::format("Tavro Lite reads the screen through X11. {}", kLogIn);
}

// Settings windows we opened keep running after the request returns; a ChildProcess kills its
// child when dropped, so they are held until the app quits.
void keep_open(std::shared_ptr<ChildProcess> child) {
  // Function-local statics: the list lives until exit, and the mutex serialises requests made from
  // several threads.
  static std::mutex mutex;
  static std::vector<std::shared_ptr<ChildProcess>> opened;
  std::lock_guard lock(mutex);
  // Finished children are dropped first, so the list holds only windows that are still open.
  std::erase_if(opened, [](const auto& c) { return c->finished(); });
  opened.push_back(std::move(child));
}

// The sound settings of whichever desktop tool is installed; nothing when there is none.
std::optional<ProcessSpec> sound_settings_command() {
  ProcessSpec command;
  // gnome-control-center wins when both tools are on the PATH.
  if (find_program("gnome-control-center")) {
    command.program = "gnome-control-center";
    command.args = {"sound"};
  } else if (find_program("pavucontrol")) {
    command.program = "pavucontrol";
    command.args = {"--tab=4"};  // input devices
  } else {
    return std::nullopt;
  }
  return command;
}

std::optional<std::string> switch_accessibility(bool enabled) {
  auto& log = core::log::logger("tavro_lib");
  const char* state = enabled ? "on" : "off";
  // A setter failure is logged and the same text is returned as the message.
  if (auto set = atspi::set_desktop_accessibility(enabled); !set) {
    log.warn("Could not switch desktop accessibility {}: {}", state, set.error());
    return fmt::format("Could not switch desktop accessibility {}: {}", state, set.error());
  }
  // The launcher may refuse quietly (a read-only settings store): read it back.
  if (desktop_accessibility_on() != enabled) {
    return fmt::format("Desktop accessibility stayed {}. Change it in your system's accessibility settings.",
                       enabled ? "off" : "on");
  }
  log.info("Desktop accessibility switched {}", state);
  return std::nullopt;
}

}  // namespace

bool desktop_accessibility_on() {
  // If the setting cannot be read, accessibility counts as off.
  auto on = atspi::desktop_accessibility();
  return on && *on;
}

Permissions check_permissions(const MicrophoneProbe& microphone_available, const AccessibilityProbe& accessibility_on) {
  return Permissions{.accessibility = accessibility_on(),
                     .microphone = microphone_available(),
                     .screen_recording = x11_screen_readable()};
}

std::optional<std::string> request_permission(std::string_view permission, const MicrophoneProbe& microphone_available) {
  if (permission == "microphone") {
    if (microphone_available()) return std::nullopt;
    auto command = sound_settings_command();
    if (!command) return "Connect a microphone, then choose it as the input device in your sound settings.";
    auto child = spawn(*command);
    if (!child) return fmt::format("Could not open Microphone settings: {}", child.error());
    // The window is handed to keep_open so that dropping the ChildProcess does not kill it, and
    // success is reported without waiting for the user.
    keep_open(std::move(*child));
    return std::nullopt;
  }
  if (permission == "screen_recording") {
    if (x11_screen_readable()) return std::nullopt;
    return x11_session_needed();
  }
  if (permission == "accessibility") {
    if (desktop_accessibility_on()) return std::nullopt;
    // Accessibility that is already on returns success without touching the setting; otherwise
    // switch_accessibility reports a failure or a read-back mismatch.
    return switch_accessibility(true);
  }
  return fmt::format("Unknown permission: {}", permission);
}

std::optional<std::string> revoke_permission(std::string_view permission) {
  if (permission == "accessibility") {
    if (!desktop_accessibility_on()) return std::nullopt;
    return switch_accessibility(false);
  }
  if (permission == "microphone" || permission == "screen_recording") {
    // Only accessibility can be revoked from here; the other two get a fixed hint.
    return "Tavro Lite can switch off only desktop accessibility; change the others in your system settings.";
  }
  return fmt::format("Unknown permission: {}", permission);
}

}  // namespace platform
