#pragma once
// Click-through of the overlay: in widget mode the window takes the mouse only while the cursor
// is over one of the page's widgets, so the rest of the window never blocks the apps below.
#include <atomic>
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

// Watches the pointer every 16 ms while the widget shows (120 ms otherwise) and queues a check
// on the main thread only when the pointer moved or its button changed, at most one at a time;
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
