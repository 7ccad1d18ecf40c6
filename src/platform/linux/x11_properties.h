#pragma once
// Reading EWMH and ICCCM properties with Xlib. Only for src/platform/linux.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's `Status` macro would break core::Status in the files that include this one.
#undef Status

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
// Each thread that talks to the X server opens its own connection.
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A connection whose X errors (BadWindow from a window that closed between two requests) are
// swallowed rather than passed to the process-wide handler: GDK's handler aborts the process on
// errors from connections it does not own.
[[nodiscard]] DisplayPtr open_display();

[[nodiscard]] Atom atom(Display* display, const char* name);

// A 32-bit-format property (CARDINAL, WINDOW, ATOM) as unsigned longs, as Xlib hands them out.
[[nodiscard]] std::vector<unsigned long> longs(Display* display, Window window, const char* property, Atom type);

// UTF8_STRING properties (_NET_WM_NAME, _GTK_APPLICATION_ID); nothing when unset or empty.
[[nodiscard]] std::optional<std::string> utf8(Display* display, Window window, const char* property);

// _NET_WM_NAME, else the legacy WM_NAME; nothing when both are unset or empty.
[[nodiscard]] std::optional<std::string> window_title(Display* display, Window window);

// _NET_WM_PID, 0 when unset.
[[nodiscard]] int window_pid(Display* display, Window window);

// The application window that has the focus: the window manager's _NET_ACTIVE_WINDOW, else
// (no window manager) the client window holding the keyboard focus. None when no application
// window has it.
[[nodiscard]] Window active_window(Display* display);

struct WmClass {
  std::string instance;  // res_name
  std::string klass;     // res_class
};
[[nodiscard]] std::optional<WmClass> wm_class(Display* display, Window window);

}  // namespace platform::x11
