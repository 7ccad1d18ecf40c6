// The frontmost application and the window stack from the window manager's EWMH properties.
#include "platform/linux/x11_properties.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/desktop_context.h"
#include "platform/linux/desktop_entries.h"

namespace platform {
namespace {

// The target of /proc/PID/exe; nullopt for a non-positive pid or any error reading the link.
std::optional<std::string> executable_of(int pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code ec;
  auto path = std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(pid) / "exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path.string();
}

// E.g. "/usr/lib/firefox/firefox" gives "firefox"; without an executable, the first line of comm
// is used.
std::optional<std::string> process_name(int pid, const std::optional<std::string>& executable) {
  // comm is cut at 15 bytes; the executable's file name is not.
  if (executable) return std::filesystem::path(*executable).filename().string();
  if (pid <= 0) return std::nullopt;
  std::ifstream comm(std::filesystem::path("/proc") / std::to_string(pid) / "comm");
  std::string name;
  if (!std::getline(comm, name) || name.empty()) return std::nullopt;
  return name;
}

AppIdentity identify(Display* display, Window window) {
  AppIdentity app;
  app.window = window;
  app.pid = x11::window_pid(display, window);
  app.window_title = x11::window_title(display, window);
  desktop_entries::WindowClues clues;
  clues.gtk_application_id = x11::utf8(display, window, "_GTK_APPLICATION_ID");
  // Empty class or instance strings stay unset, so by_id and the cache key in find treat them as
  // absent.
  if (auto klass = x11::wm_class(display, window)) {
    if (!klass->klass.empty()) clues.wm_class = klass->klass;
    if (!klass->instance.empty()) clues.wm_instance = klass->instance;
  }
  // Only a local process can be looked up; a remote client's pid means nothing here.
  if (app.pid > 0) clues.executable = executable_of(app.pid);
  if (auto entry = desktop_entries::find(clues)) {
    app.name = entry->name;
    app.id = entry->id;
  } else {
    app.name = process_name(app.pid, clues.executable);
    app.id = clues.wm_class;
  }
  return app;
}

bool ordinary_type(Display* display, Window window) {
  auto types = x11::longs(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  // Without a type a managed window counts as normal; otherwise the first (preferred) type rules.
  if (types.empty()) return true;
  // The property holds atoms as longs, compared with the interned atoms; only NORMAL and DIALOG
  // count as ordinary.
  return types.front() == x11::atom(display, "_NET_WM_WINDOW_TYPE_NORMAL") ||
         types.front() == x11::atom(display, "_NET_WM_WINDOW_TYPE_DIALOG");
}

// Nullopt for a window that is not viewable or whose coordinates cannot be translated.
std::optional<ScreenRect> framed_bounds(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  int x = 0, y = 0;
  Window child = None;
  // Root coordinates of the client area's top-left corner, whatever frame window the manager put
  // around it.
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) return std::nullopt;
  ScreenRect bounds{x, y, attributes.width, attributes.height};
  // left, right, top, bottom: the title bar and borders the window manager adds.
  auto extents = x11::longs(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (extents.size() == 4) {
    const auto left = static_cast<int>(extents[0]), right = static_cast<int>(extents[1]);
    const auto top = static_cast<int>(extents[2]), bottom = static_cast<int>(extents[3]);
    // E.g. a client at (100,50), 800×600, with extents 2,2,30,2 becomes (98,20), 804×632.
    bounds = {x - left, y - top, bounds.width + left + right, bounds.height + top + bottom};
  }
  return bounds;
}

}  // namespace

// Each call opens its own display connection, which the DisplayPtr closes on return.
std::optional<AppIdentity> frontmost_app() {
  auto display = x11::open_display();
  if (!display) return std::nullopt;
  const Window window = x11::active_window(display.get());
  if (window == None) return std::nullopt;
  return identify(display.get(), window);
}

std::optional<AppIdentity> app_of_window(WindowId window) {
  auto display = x11::open_display();
  if (!display) return std::nullopt;
  XWindowAttributes attributes{};
  // Makes sure the window still exists before identify reads its properties.
  if (XGetWindowAttributes(display.get(), window, &attributes) == 0) return std::nullopt;
  return identify(display.get(), window);
}

std::vector<ListedWindow> windows_front_to_back() {
  auto display = x11::open_display();
  if (!display) return {};
  // Bottom to top on the wire.
  auto stacking = x11::longs(display.get(), DefaultRootWindow(display.get()), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  std::vector<ListedWindow> windows;
  // Walked in reverse so the result runs top to bottom; windows with no bounds, unmapped ones
  // among them, are left out.
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    const Window window = *it;
    auto bounds = framed_bounds(display.get(), window);
    if (!bounds) continue;
    windows.push_back(ListedWindow{
        .window = window,
        .pid = x11::window_pid(display.get(), window),
        .ordinary = ordinary_type(display.get(), window),
        .bounds = *bounds,
        .title = x11::window_title(display.get(), window),
    });
  }
  return windows;
}

}  // namespace platform
