#pragma once
// The ordinary application window under the mouse pointer, for describing what the user works
// in while our own window is in front.
#include <cstdint>
#include <optional>
#include <string>

namespace context::screenshot {

struct WindowUnderCursor {
  std::int32_t pid = 0;
  std::optional<std::string> title;  // absent when the window has no (or an empty) title
};

// Nothing when the pointer is over no ordinary window of another process.
[[nodiscard]] std::optional<WindowUnderCursor> source_window_under_cursor();

}  // namespace context::screenshot
