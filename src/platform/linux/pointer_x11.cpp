/*
 * Samples the pointer on X11: open_pointer_probe opens a display connection that the probe owns
 * and closes in its destructor, and each sample() reports root-window coordinates and whether
 * button 1 is held.
 */
#include "platform/pointer.h"

#include <X11/Xlib.h>

namespace platform {
namespace {

class X11PointerProbe final : public PointerProbe {
 public:
  explicit X11PointerProbe(Display* display) : display_(display) {}
  ~X11PointerProbe() override { XCloseDisplay(display_); }
  // Copies are deleted, so the connection is closed only once.
  X11PointerProbe(const X11PointerProbe&) = delete;
  X11PointerProbe& operator=(const X11PointerProbe&) = delete;

  std::optional<PointerSample> sample() override {
    Window root_return = 0, child = 0;
    int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root_return, &child, &root_x, &root_y, &window_x,
                       &window_y, &mask)) {
      return std::nullopt;  // the pointer is on another screen
    }
    return PointerSample{root_x, root_y, (mask & Button1Mask) != 0};
  }

 private:
  Display* display_;
};

}  // namespace

std::unique_ptr<PointerProbe> open_pointer_probe() {
  Display* display = XOpenDisplay(nullptr);
  // If no X display can be opened, the caller gets nullptr instead of a probe.
  if (display == nullptr) return nullptr;
  return std::make_unique<X11PointerProbe>(display);
}

}  // namespace platform
