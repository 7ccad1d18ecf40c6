#pragma once
// The pointer as the display server sees it, read from any one thread without the main loop:
// the cursor monitor asks many times a second and only bothers the main thread on a change.
#include <memory>
#include <optional>

namespace platform {

// Raw root-window coordinates (physical pixels) and the left button; only for telling whether
// anything moved, not for hit testing.
struct PointerSample {
  int x = 0, y = 0;
  bool left_button = false;
  bool operator==(const PointerSample&) const = default;
};

class PointerProbe {
 public:
  virtual ~PointerProbe() = default;
  // Nothing when the display cannot be asked.
  [[nodiscard]] virtual std::optional<PointerSample> sample() = 0;
};

// Its own connection to the X display, used by one thread at a time. Null without a display.
[[nodiscard]] std::unique_ptr<PointerProbe> open_pointer_probe();

}  // namespace platform
