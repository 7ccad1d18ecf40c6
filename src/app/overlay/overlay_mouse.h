#pragma once
// Click-through of the overlay: in widget mode the window takes the mouse only while the cursor
// is over one of the page's widgets, so the rest of the window never blocks the apps below.
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "app/overlay/overlay_input.h"
#include "platform/shell.h"

namespace app::overlay_mouse {

// Decides whether the window should let clicks through now and tells the window when that
// changed. Main thread only.
void apply_input(platform::Shell& shell, SharedOverlayInput& overlay);

// Queues apply_input on the main thread and returns at once.
void sync_input(platform::Shell& shell, const std::shared_ptr<SharedOverlayInput>& overlay);

// Re-checks every 16 ms while the widget shows (120 ms otherwise), with at most one check
// queued at a time; waits while `paused` is set. Stops when the main loop is gone.
[[nodiscard]] std::jthread start_cursor_monitor(platform::Shell& shell, std::shared_ptr<SharedOverlayInput> overlay,
                                                const std::atomic<bool>& paused);

// The global cursor location in points.
[[nodiscard]] std::optional<platform::Point> get_cursor_position(platform::Shell& shell);

}  // namespace app::overlay_mouse
