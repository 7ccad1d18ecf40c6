#pragma once
// What the desktop says about the user's applications: which one is in front, the window stack,
// and what an application's accessibility tree shows (focused window, focused control, selection,
// document). On Linux the window manager's EWMH properties answer the first two and AT-SPI2 the
// last. Every function opens what it needs itself, so any thread may call them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace platform {

using WindowId = std::uint64_t;

// Who owns a window: the name a user knows the application by (its desktop entry's localised
// name, else the process name) and a stable identifier (the desktop-file id without ".desktop",
// else the WM_CLASS class).
struct AppIdentity {
  std::optional<std::string> name;
  std::optional<std::string> id;
  std::int32_t pid = 0;  // 0 when the window does not say
  WindowId window = 0;
  std::optional<std::string> window_title;  // as the window manager shows it; absent when empty
};

// The application whose window has the focus; nothing when no window has it or there is no
// display.
[[nodiscard]] std::optional<AppIdentity> frontmost_app();

// The owner of one window (see AppIdentity); nothing when the window is gone.
[[nodiscard]] std::optional<AppIdentity> app_of_window(WindowId window);

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// One managed window as the window manager stacks it. `bounds` include the frame the window
// manager draws around it, in root-window pixels.
struct ListedWindow {
  WindowId window = 0;
  std::int32_t pid = 0;  // 0 when the window does not say
  // An ordinary application window: not a dock, desktop, menu, notification or tooltip.
  bool ordinary = false;
  ScreenRect bounds;
  std::optional<std::string> title;  // absent when empty
};

// Visible managed windows, the topmost first; empty without a display or window manager list.
[[nodiscard]] std::vector<ListedWindow> windows_front_to_back();

// What the accessibility tree of one process shows.
struct AccessibleReading {
  std::optional<std::string> window_title;     // the focused window's accessible name
  std::optional<std::string> selected_text;    // of the focused control
  std::optional<std::string> focused_element;  // the focused control's role name, else its description
  std::optional<std::string> document_url;     // the window's document, else the focused control's
};

// Reads the accessibility tree of the application with that process id. `window_hint` (the
// window manager's title) picks the window when none of the application's windows is active.
// An error when the accessibility bus cannot be reached (the message says why); an application
// that is not on the bus, or has no focused window, gives an empty reading.
[[nodiscard]] core::Result<AccessibleReading> read_accessible(std::int32_t pid,
                                                             const std::optional<std::string>& window_hint);

// Tells about changes of the frontmost application, the focus and the selection, from the thread
// "tavro-ax-observer", until dropped. `what` names the change (for debug logs).
class DesktopWatch {
 public:
  virtual ~DesktopWatch() = default;
};
using DesktopChanged = std::function<void(std::string_view what)>;

// Starts the watching thread and returns once it watches. Without a display the start fails;
// without the accessibility bus it watches the window manager alone and logs once why.
[[nodiscard]] core::Result<std::unique_ptr<DesktopWatch>> watch_desktop(DesktopChanged on_change);

}  // namespace platform
