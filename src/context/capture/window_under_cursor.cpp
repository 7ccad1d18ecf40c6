/*
 * Finds the window under the pointer by sampling the pointer once and scanning the platform's
 * front-to-back window list with window_at, leaving out this process's own windows. If the pointer
 * probe cannot be opened or sampled, the result is nothing.
 */
#include "context/capture/window_under_cursor.h"

#include <unistd.h>

#include "platform/pointer.h"

namespace context::screenshot {

std::optional<WindowUnderCursor> window_at(const std::vector<platform::ListedWindow>& front_to_back, int x, int y,
                                           std::int32_t own_pid) {
  for (const auto& listed : front_to_back) {
    // Windows with a pid of zero or less, windows of this process and windows that are not
    // ordinary never match.
    if (listed.pid <= 0 || listed.pid == own_pid || !listed.ordinary) continue;
    const auto& b = listed.bounds;
    if (x < b.x || y < b.y || x >= b.x + b.width || y >= b.y + b.height) continue;
    std::optional<std::string> title = listed.title;
    // An empty title is reported as absent, the same as a window with no title.
    if (title && title->empty()) title.reset();
    return WindowUnderCursor{listed.pid, std::move(title), listed.window};
  }
  return std::nullopt;
}

std::optional<WindowUnderCursor> source_window_under_cursor() {
  auto probe = platform::open_pointer_probe();
  if (!probe) return std::nullopt;
  auto pointer = probe->sample();
  if (!pointer) return std::nullopt;
  return window_at(platform::windows_front_to_back(), pointer->x, pointer->y, static_cast<std::int32_t>(::getpid()));
}

}  // namespace context::screenshot
