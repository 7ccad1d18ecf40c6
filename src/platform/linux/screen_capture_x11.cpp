#include "platform/screen_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

namespace platform {
namespace {

// Xlib hands protocol errors to one process-wide handler whose default ends the process, and a
// grab can race a mode change or meet a server that cannot share memory with us. Errors of our
// own calls are caught here (they come back within the call, on the calling thread); any other
// display's go on to whoever handled them before (GDK in the app).
namespace x_error_trap {

thread_local Display* trapping = nullptr;
thread_local int trapped_code = 0;
XErrorHandler previous = nullptr;
std::once_flag installed;

int handle(Display* display, XErrorEvent* event) {
  if (display == trapping) {
    if (trapped_code == 0) trapped_code = event->error_code;
    return 0;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

class Scope {
 public:
  explicit Scope(Display* display) : display_(display) {
    std::call_once(installed, [] { previous = XSetErrorHandler(handle); });
    trapping = display;
    trapped_code = 0;
  }
  ~Scope() { trapping = nullptr; }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  // Waits for every reply, so errors of requests without one have arrived too.
  [[nodiscard]] int synced_error() {
    XSync(display_, False);
    return trapped_code;
  }
  [[nodiscard]] int error() const { return trapped_code; }

 private:
  Display* display_;
};

}  // namespace x_error_trap

std::optional<PixelOrder> pixel_order(const XImage& image) {
  if (image.bits_per_pixel != 32 || image.byte_order != LSBFirst) return std::nullopt;
  if (image.red_mask == 0xff0000 && image.green_mask == 0xff00 && image.blue_mask == 0xff) return PixelOrder::Bgrx;
  if (image.red_mask == 0xff && image.green_mask == 0xff00 && image.blue_mask == 0xff0000) return PixelOrder::Rgbx;
  return std::nullopt;
}

struct ImageDeleter {
  void operator()(XImage* image) const {
    // The shared segment is ours, not the image's.
    if (shared) image->data = nullptr;
    XDestroyImage(image);
  }
  bool shared = false;
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

class X11ScreenGrabber final : public ScreenGrabber {
 public:
  explicit X11ScreenGrabber(Display* display)
      : display_(display),
        root_(DefaultRootWindow(display)),
        visual_(DefaultVisual(display, DefaultScreen(display))),
        depth_(static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display)))) {
    int major = 0, minor = 0;
    Bool pixmaps = False;
    use_shm_ = XShmQueryExtension(display_) && XShmQueryVersion(display_, &major, &minor, &pixmaps);
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(display_, &event_base, &error_base) && XRRQueryVersion(display_, &major, &minor)) {
      has_monitors_ = major > 1 || (major == 1 && minor >= 5);
    }
  }

  ~X11ScreenGrabber() override {
    image_.reset();
    detach_segment();
    XCloseDisplay(display_);
  }
  X11ScreenGrabber(const X11ScreenGrabber&) = delete;
  X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

  core::Result<std::vector<Monitor>> monitors() override {
    std::vector<Monitor> out;
    if (!has_monitors_) {
      // Servers before RandR 1.5 have no monitor list: the screen is the one monitor.
      auto size = root_size();
      if (!size) return core::fail(size.error());
      out.push_back(Monitor{0, *size, true});
      return out;
    }
    x_error_trap::Scope trap(display_);
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display_, root_, True, &count);
    if (trap.error() != 0) {
      if (info != nullptr) XRRFreeMonitors(info);
      return core::fail(fmt::format("the monitor list failed (X error {})", trap.error()));
    }
    for (int i = 0; i < count; ++i) {
      out.push_back(Monitor{static_cast<std::uint32_t>(i), {info[i].x, info[i].y, info[i].width, info[i].height},
                            info[i].primary != 0});
    }
    if (info != nullptr) XRRFreeMonitors(info);
    return out;
  }

  std::optional<ScreenPoint> pointer() override {
    Window root_return = 0, child = 0;
    int x = 0, y = 0, window_x = 0, window_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, root_, &root_return, &child, &x, &y, &window_x, &window_y, &mask)) {
      return std::nullopt;
    }
    return ScreenPoint{x, y};
  }

  core::Result<PixelView> grab(ScreenRect wanted) override {
    auto screen = root_size();
    if (!screen) return core::fail(screen.error());
    // Asking for pixels outside the root window is a protocol error, and the layout may have
    // changed since the caller read it.
    const int x0 = std::max(wanted.x, 0), y0 = std::max(wanted.y, 0);
    const int x1 = std::min(wanted.x + wanted.width, screen->width);
    const int y1 = std::min(wanted.y + wanted.height, screen->height);
    if (x1 <= x0 || y1 <= y0) return core::fail("the region lies outside the screen");
    const ScreenRect rect{x0, y0, x1 - x0, y1 - y0};

    image_.reset();
    if (use_shm_) {
      if (auto grabbed = grab_shared(rect)) return *grabbed;
      // No shared memory with this server after all (another host, another IPC namespace).
      detach_segment();
      use_shm_ = false;
    }
    return grab_plain(rect);
  }

 private:
  core::Result<ScreenRect> root_size() {
    Window root_return = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display_, root_, &root_return, &x, &y, &width, &height, &border, &depth)) {
      return core::fail("the screen size is unknown");
    }
    return ScreenRect{0, 0, static_cast<int>(width), static_cast<int>(height)};
  }

  core::Result<PixelView> view_of(const XImage& image) {
    auto order = pixel_order(image);
    if (!order) {
      return core::fail(fmt::format("unsupported pixel format ({} bits per pixel, red mask {:#x})",
                                    image.bits_per_pixel, image.red_mask));
    }
    return PixelView{reinterpret_cast<const std::uint8_t*>(image.data), image.width, image.height,
                     static_cast<std::size_t>(image.bytes_per_line), *order};
  }

  // The segment is kept between grabs (attaching one costs more than the grab itself) and only
  // grows; each grab describes its region with a fresh client-side image over it.
  std::optional<PixelView> grab_shared(const ScreenRect& rect) {
    ImagePtr image(XShmCreateImage(display_, visual_, depth_, ZPixmap, nullptr, &segment_,
                                   static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height)),
                   ImageDeleter{true});
    if (!image) return std::nullopt;
    const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(rect.height);
    if (bytes > segment_bytes_ && !attach_segment(bytes)) return std::nullopt;
    image->data = segment_.shmaddr;
    x_error_trap::Scope trap(display_);
    if (!XShmGetImage(display_, root_, image.get(), rect.x, rect.y, AllPlanes) || trap.error() != 0) {
      return std::nullopt;
    }
    auto view = view_of(*image);
    if (!view) return std::nullopt;
    image_ = std::move(image);
    return *view;
  }

  core::Result<PixelView> grab_plain(const ScreenRect& rect) {
    x_error_trap::Scope trap(display_);
    ImagePtr image(XGetImage(display_, root_, rect.x, rect.y, static_cast<unsigned>(rect.width),
                             static_cast<unsigned>(rect.height), AllPlanes, ZPixmap),
                   ImageDeleter{false});
    if (!image || trap.error() != 0) return core::fail("the display server sent no image");
    auto view = view_of(*image);
    if (view) image_ = std::move(image);
    return view;
  }

  bool attach_segment(std::size_t bytes) {
    detach_segment();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    segment_.shmid = id;
    segment_.readOnly = False;
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    segment_.shmaddr = static_cast<char*>(address);
    x_error_trap::Scope trap(display_);
    const bool attached = XShmAttach(display_, &segment_) && trap.synced_error() == 0;
    // Marked for removal at once: the kernel frees it when both sides have let go, even if we
    // crash.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
      shmdt(segment_.shmaddr);
      segment_.shmaddr = nullptr;
      return false;
    }
    segment_bytes_ = bytes;
    return true;
  }

  void detach_segment() {
    if (segment_bytes_ != 0) {
      x_error_trap::Scope trap(display_);
      XShmDetach(display_, &segment_);
      (void)trap.synced_error();
    }
    if (segment_.shmaddr != nullptr) shmdt(segment_.shmaddr);
    segment_ = XShmSegmentInfo{};
    segment_bytes_ = 0;
  }

  Display* display_;
  Window root_;
  Visual* visual_;
  unsigned depth_;
  bool use_shm_ = false;
  bool has_monitors_ = false;
  XShmSegmentInfo segment_{};
  std::size_t segment_bytes_ = 0;
  ImagePtr image_;  // what the last view borrows
};

}  // namespace

std::unique_ptr<ScreenGrabber> open_screen_grabber() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  return std::make_unique<X11ScreenGrabber>(display);
}

}  // namespace platform
