#pragma once
// The ordinary application window under the mouse pointer, for describing what the user works
// in while our own window is in front.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_context.h"

namespace context::screenshot {

struct WindowUnderCursor {
  std::int32_t pid = 0;
  std::optional<std::string> title;  // absent when the window has no (or an empty) title
  platform::WindowId window = 0;     // to look up its application
};

// Nothing when the pointer is over no ordinary window of another process.
[[nodiscard]] std::optional<WindowUnderCursor> source_window_under_cursor();

// The choice itself: the first window (front to back) with a positive pid other than `own_pid`,
// ordinary, whose bounds hold the point (left and top edges inclusive, right and bottom
// exclusive).
[[nodiscard]] std::optional<WindowUnderCursor> window_at(const std::vector<platform::ListedWindow>& front_to_back,
                                                         int x, int y, std::int32_t own_pid);

}  // namespace context::screenshot
