// The standard headers before Xlibint.h, which defines `min` and `max` macros, and Xlibint.h
// before x11_properties.h, which takes away Xlib's `Status` that Xlibint.h needs.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlibint.h>
#undef min
#undef max

#include "platform/linux/x11_properties.h"

namespace platform::x11 {
namespace {

// Xlib offers every error to the display's extension hooks before the global handler; a hook
// that claims it ends the matter for this connection only.
int swallow_error(Display*, xError*, XExtCodes*, int* result) {
  *result = 0;
  return 1;
}

struct XFreeDeleter {
  void operator()(unsigned char* data) const {
    if (data != nullptr) XFree(data);
  }
};

struct RawProperty {
  std::unique_ptr<unsigned char, XFreeDeleter> data;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
};

std::optional<RawProperty> raw(Display* display, Window window, const char* property, Atom type) {
  RawProperty got;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // 64k items is far beyond any window list or title we read.
  if (XGetWindowProperty(display, window, atom(display, property), 0, 65536, False, type, &got.type, &got.format,
                         &got.items, &remaining, &data) != Success) {
    return std::nullopt;
  }
  got.data.reset(data);
  if (got.type == None || data == nullptr) return std::nullopt;
  return got;
}

}  // namespace

DisplayPtr open_display() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return display;
  if (XExtCodes* codes = XAddExtension(display.get())) XESetError(display.get(), codes->extension, swallow_error);
  return display;
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::vector<unsigned long> longs(Display* display, Window window, const char* property, Atom type) {
  auto got = raw(display, window, property, type);
  if (!got || got->format != 32) return {};
  // Format-32 data arrives as an array of C longs, whatever the width of long.
  const auto* values = reinterpret_cast<const unsigned long*>(got->data.get());
  return {values, values + got->items};
}

std::optional<std::string> utf8(Display* display, Window window, const char* property) {
  auto got = raw(display, window, property, atom(display, "UTF8_STRING"));
  if (!got || got->format != 8 || got->items == 0) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(got->data.get()), got->items);
  // Some clients include the terminating zero in the length.
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> window_title(Display* display, Window window) {
  if (auto title = utf8(display, window, "_NET_WM_NAME")) return title;
  auto legacy = raw(display, window, "WM_NAME", AnyPropertyType);
  if (!legacy || legacy->format != 8 || legacy->items == 0) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(legacy->data.get()), legacy->items);
  if (text.empty()) return std::nullopt;
  return text;
}

int window_pid(Display* display, Window window) {
  auto values = longs(display, window, "_NET_WM_PID", XA_CARDINAL);
  if (values.empty()) return 0;
  return static_cast<int>(values.front());
}

std::optional<WmClass> wm_class(Display* display, Window window) {
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) == 0) return std::nullopt;
  WmClass result{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return result;
}

namespace {

// Applications name their class; the window manager's own windows (openbox keeps the focus on
// its check window while no application has it) carry an empty one.
bool has_wm_class(Display* display, Window window) {
  auto klass = wm_class(display, window);
  return klass && (!klass->klass.empty() || !klass->instance.empty());
}

// Without a window manager's _NET_ACTIVE_WINDOW (a bare X server), the keyboard focus sits on a
// client window or one of its children.
Window focused_client(Display* display) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  const Window root = DefaultRootWindow(display);
  while (focus != None && focus != PointerRoot && focus != root) {
    if (has_wm_class(display, focus)) return focus;
    Window parent = None, root_return = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, focus, &root_return, &parent, &children, &count) == 0) return None;
    if (children) XFree(children);
    focus = parent;
  }
  return None;
}

}  // namespace

Window active_window(Display* display) {
  auto active = longs(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // A window manager that keeps the property saying None means no window has the focus (the
  // keyboard focus then rests on one of its own windows, which is no application).
  if (!active.empty()) return active.front();
  return focused_client(display);
}

}  // namespace platform::x11
