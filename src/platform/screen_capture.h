#pragma once
// The screen's pixels without a child process: the monitor layout, the pointer, and a grab of a
// region of the whole screen. One grabber is one connection to the display server; use it from
// one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"

namespace platform {

// Root-window pixels; the origin is the top left of the whole screen.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
  [[nodiscard]] bool contains(int px, int py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
};

struct Monitor {
  std::uint32_t id = 0;  // the index in the display server's monitor list
  ScreenRect rect;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

struct ScreenPoint {
  int x = 0, y = 0;
};

enum class PixelOrder {
  Bgrx,  // X11's usual 24-bit TrueColor on a little-endian machine
  Rgbx,
};

// Four bytes per pixel, rows `stride` bytes apart. Borrowed from the grabber: valid until its
// next grab, or until it goes.
struct PixelView {
  const std::uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  std::size_t stride = 0;
  PixelOrder order = PixelOrder::Bgrx;
};

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // In the display server's order; empty when it lists none.
  [[nodiscard]] virtual core::Result<std::vector<Monitor>> monitors() = 0;
  // Nothing when the pointer is on another screen of the display.
  [[nodiscard]] virtual std::optional<ScreenPoint> pointer() = 0;
  // The part of `rect` that lies on the screen; fails when none of it does.
  [[nodiscard]] virtual core::Result<PixelView> grab(ScreenRect rect) = 0;
};

// A connection of its own to the X display. Null without a display.
[[nodiscard]] std::unique_ptr<ScreenGrabber> open_screen_grabber();

// The monitor under the pointer (the first that holds it: a display server may also list one
// spanning the whole screen), else the primary one, else the first. Nothing for an empty list.
[[nodiscard]] std::optional<Monitor> monitor_at(std::span<const Monitor> monitors,
                                                std::optional<ScreenPoint> pointer);

}  // namespace platform
