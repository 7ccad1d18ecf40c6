#pragma once
// A private 3024×1964 screen with known content: the left half red, the right half blue, a lime
// square at (100,100)–(399,399). Tests that switch the monitor layout keep it for their scope.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "context/image/jpeg.h"
#include "core/runtime.h"
#include "support/x_session.h"

#include <fmt/format.h>

// Last: Xlib defines Status (and more) as macros, which our own Status type must not meet.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#undef Status

namespace screen_test {

inline constexpr int kWidth = 3024, kHeight = 1964;
using Rgb = std::array<int, 3>;
inline constexpr Rgb kRed{255, 0, 0}, kBlue{0, 0, 255}, kLime{0, 255, 0};

class ScreenCapture : public tavro_test::WithXSession<ScreenCapture> {
 public:
  static tavro_test::XSession::Options options() { return {kWidth, kHeight, false, false}; }
  static void SetUpTestSuite() {
    WithXSession::SetUpTestSuite();
    if (!x_) return;
    if (auto painted = paint(); !painted) {
      start_error_ = "could not paint the screen: " + painted.error();
      x_.reset();
    }
  }
  static void TearDownTestSuite() {
    if (painter_ != nullptr) XCloseDisplay(painter_);
    painter_ = nullptr;
    WithXSession::TearDownTestSuite();
  }

 protected:
  // The root window's background, drawn as a pixmap. The connection stays open for the whole
  // suite: Xvfb resets the screen when its last client leaves.
  static core::Status paint() {
    painter_ = XOpenDisplay(x_->display().c_str());
    Display* display = painter_;
    if (display == nullptr) return core::fail("no connection");
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    Pixmap pixmap = XCreatePixmap(display, root, kWidth, kHeight, static_cast<unsigned>(DefaultDepth(display, screen)));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    auto fill = [&](unsigned long rgb, int x, int y, int w, int h) {
      XSetForeground(display, gc, rgb);  // TrueColor 24-bit: the pixel is 0xRRGGBB
      XFillRectangle(display, pixmap, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    };
    fill(0xFF0000, 0, 0, kWidth / 2, kHeight);
    fill(0x0000FF, kWidth / 2, 0, kWidth - kWidth / 2, kHeight);
    fill(0x00FF00, 100, 100, 300, 300);
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
    XSync(display, False);
    return {};
  }

  // Runs a coroutine on the runtime and waits for its result.
  template <typename T>
  static T run(core::Runtime& runtime, boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future).get();
  }

  static inline Display* painter_ = nullptr;
};

// Two monitors side by side for as long as it lives: RandR drops monitors a client defined
// when that client disconnects, so the connection is kept open meanwhile.
class SplitMonitors {
 public:
  SplitMonitors() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    add("LEFT", 0, false);
    add("RIGHT", kWidth / 2, true);
    XSync(display_, False);
  }
  ~SplitMonitors() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  SplitMonitors(const SplitMonitors&) = delete;
  SplitMonitors& operator=(const SplitMonitors&) = delete;

  void move_pointer(int x, int y) {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

 private:
  void add(const char* name, int x, bool primary) {
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display_, 0);
    monitor->name = XInternAtom(display_, name, False);
    monitor->x = x;
    monitor->y = 0;
    monitor->width = kWidth / 2;
    monitor->height = kHeight;
    monitor->mwidth = 400;
    monitor->mheight = 520;
    monitor->primary = primary;
    XRRSetMonitor(display_, DefaultRootWindow(display_), monitor);
    XRRFreeMonitors(monitor);
  }

  Display* display_;
};

// The colour at (x, y) of a decoded RGBA picture.
inline Rgb pixel(const context::image::Image& image, int x, int y) {
  const auto* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {p[0], p[1], p[2]};
}

// JPEG moves flat colours by a few steps; a wrong colour is off by hundreds.
inline bool near(Rgb a, Rgb b) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(a[i] - b[i]) > 24) return false;
  }
  return true;
}

}  // namespace screen_test
