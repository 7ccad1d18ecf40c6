#pragma once
// Click-through of the overlay: in widget mode the window takes the mouse only while the cursor
// is over one of the page's widgets, so the rest of the window never blocks the apps below.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "app/overlay/overlay_input.h"
#include "platform/pointer.h"
#include "platform/shell.h"

namespace app::overlay_mouse {

// Decides whether the window should let clicks through now and tells the window when that
// changed. Main thread only.
void apply_input(platform::Shell& shell, SharedOverlayInput& overlay);

// Queues apply_input on the main thread and returns at once.
void sync_input(platform::Shell& shell, const std::shared_ptr<SharedOverlayInput>& overlay);

// Root-window pixels, around the widgets, where a moving pointer may soon flip the decision.
// Unknown (the window could not be placed) counts as everywhere.
struct WatchArea {
  enum class Kind { Everywhere, Nowhere, Box } kind = Kind::Everywhere;
  double left = 0, top = 0, right = 0, bottom = 0;
  [[nodiscard]] bool contains(int x, int y) const;
};

// The widgets' bounding box in root pixels, grown by a margin that a hand-moved pointer does
// not cross between two slow ticks; Nowhere without widgets. `window_position` in physical
// pixels, `scale` physical pixels per point.
[[nodiscard]] WatchArea watch_area(const OverlayInput& input, platform::Point window_position, double scale);

// How long the cursor monitor sleeps before it looks at the pointer again: a frame's time near
// the widgets or with the button down, a tenth of a second elsewhere.
[[nodiscard]] std::chrono::milliseconds poll_interval(const WatchArea& area,
                                                      const std::optional<platform::PointerSample>& pointer);

// Watches the pointer while the widget shows (every poll_interval; 120 ms otherwise) and queues
// a check on the main thread only when the pointer moved or its button changed, at most one at a time;
// everything else that changes the decision (regions, visibility, mode) queues its own check.
// Without a probe (no display to ask) it queues one every tick. Waits while `paused` is set.
// Stops when the main loop is gone. The first form asks the display through its own connection.
[[nodiscard]] std::jthread start_cursor_monitor(platform::Shell& shell, std::shared_ptr<SharedOverlayInput> overlay,
                                                const std::atomic<bool>& paused);
[[nodiscard]] std::jthread start_cursor_monitor(platform::Shell& shell, std::shared_ptr<SharedOverlayInput> overlay,
                                                const std::atomic<bool>& paused,
                                                std::unique_ptr<platform::PointerProbe> probe);

// The global cursor location in points.
[[nodiscard]] std::optional<platform::Point> get_cursor_position(platform::Shell& shell);

}  // namespace app::overlay_mouse
