/*
 * Chooses which monitor a capture should use, from the monitor layout and the pointer position.
 */
#include "platform/screen_capture.h"

#include <algorithm>

namespace platform {

std::optional<Monitor> monitor_at(std::span<const Monitor> monitors, std::optional<ScreenPoint> pointer) {
  if (monitors.empty()) return std::nullopt;
  if (pointer) {
    auto under = std::ranges::find_if(monitors, [&](const Monitor& m) { return m.rect.contains(pointer->x, pointer->y); });
    if (under != monitors.end()) return *under;
  }
  // Reached when the pointer is unknown or lies on no listed monitor.
  auto primary = std::ranges::find_if(monitors, &Monitor::primary);
  return primary != monitors.end() ? *primary : monitors.front();
}

}  // namespace platform
