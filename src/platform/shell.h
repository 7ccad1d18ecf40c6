#pragma once
// The desktop webview shell: the GTK main loop, the one overlay window with its web page, the
// invoke bridge and events to the page, the tray icon, the global shortcut, opening URLs, and
// exit/restart. Every method may be called from any thread unless it says otherwise; window work
// is carried out on the main thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/control_socket.h"

namespace platform {

// A monitor in physical pixels with its scale factor (physical pixels per logical point).
struct Monitor {
  double x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;
};

struct Point {
  double x = 0, y = 0;
};

struct WindowOptions {
  std::string label;  // "overlay"
  std::string title;  // "Tavro"
  std::string page;   // path of the page inside the embedded assets, "index.html"
  double width = 0, height = 0;  // logical points
  double x = 0, y = 0;           // logical points
  bool floating = false;         // see Shell::set_window_floating
};

struct TrayItem {
  std::string id;
  std::string title;
  std::function<void()> on_activate;  // runs on the main thread
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  std::vector<TrayItem> items;
};

enum class KeyState { Pressed, Released };

// Why the clipboard could not be set: no clipboard to reach at all (no display, the shell has
// stopped), or the clipboard refused the data.
struct ClipboardError {
  bool unavailable = false;
  std::string reason;
};
using ClipboardStatus = std::expected<void, ClipboardError>;

// Exit code that asks for a relaunch instead of an exit (the largest signed 32-bit integer).
inline constexpr int kRestartExitCode = 2147483647;

using InvokeHandler = std::function<void(std::string name, core::Json args, InvokeResponder respond)>;
using EventListener = std::function<void(std::string_view event, const core::Json& payload)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Runs the main loop on the calling thread (which becomes the main thread); `on_ready` runs
  // on it once the loop runs. Returns the exit code passed to exit().
  virtual int run(std::function<void()> on_ready) = 0;
  // Asks the main loop to end with `code`; kRestartExitCode asks for a relaunch. Jobs already
  // posted still run; from here on post() refuses new ones.
  virtual void exit(int code) = 0;
  // Re-executes the program in place of this process.
  virtual void restart() = 0;

  // Queues `job` on the main thread. False when the main loop is not running or is quitting; a
  // job still queued when the loop ends is destroyed without running. A caller waiting on a
  // result from the main thread thus never waits past the end of the loop.
  virtual bool post(std::function<void()> job) = 0;
  [[nodiscard]] virtual bool on_main_thread() const = 0;

  // Main thread only. Fails with the windowing system's message.
  virtual core::Status create_window(const WindowOptions& options) = 0;
  [[nodiscard]] virtual bool has_window(std::string_view label) = 0;
  // Window operations by label; each fails with "overlay window not found" for a missing one.
  virtual core::Status show_window(std::string_view label, bool visible) = 0;
  virtual core::Status focus_window(std::string_view label) = 0;
  virtual core::Status set_window_size(std::string_view label, double width, double height) = 0;
  virtual core::Status set_window_position(std::string_view label, double x, double y) = 0;
  [[nodiscard]] virtual core::Result<Point> window_outer_position(std::string_view label) = 0;  // physical pixels
  [[nodiscard]] virtual core::Result<bool> window_visible(std::string_view label) = 0;
  [[nodiscard]] virtual core::Result<std::optional<Monitor>> window_monitor(std::string_view label) = 0;
  virtual core::Status set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  // A floating window is kept out of the window manager's hands: it stays on top and its
  // click-through works, but it cannot take keyboard focus. A managed window can.
  virtual core::Status set_window_floating(std::string_view label, bool floating) = 0;

  // Moves the window with the pointer until the left button is released (it must be down now).
  // `on_moved` runs on the main thread with each new outer position in physical pixels.
  virtual core::Status begin_window_drag(std::string_view label, std::function<void(Point)> on_moved) = 0;

  [[nodiscard]] virtual std::optional<Monitor> primary_monitor() = 0;
  [[nodiscard]] virtual std::optional<Point> cursor_position() = 0;  // global, logical points
  // Whether the left mouse button is down anywhere on the screen.
  [[nodiscard]] virtual std::optional<bool> left_button_down() = 0;

  // The page's `invoke(name, args)` calls land here; `respond` may be called from any thread.
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  // Sends an event with a JSON payload to the page. Dropped silently when there is no page.
  virtual void emit(std::string_view event, const core::Json& payload) = 0;

  virtual core::Status install_tray(const TrayOptions& options) = 0;
  // Ctrl+G press and release; `handler` runs on the shortcut thread.
  virtual core::Status register_shortcut(std::function<void(KeyState)> handler) = 0;
  virtual core::Status open_url(const std::string& url) = 0;

  // The desktop clipboard. Text is offered as text; a picture only as "image/png", so a paste
  // target never picks a lossy or textual form of it. Both are handed to a clipboard manager
  // where one runs, so they stay after Tavro quits.
  virtual ClipboardStatus set_clipboard_text(std::string text) = 0;
  virtual ClipboardStatus set_clipboard_png(std::vector<std::uint8_t> png) = 0;
  // The folder the desktop names for downloads, read afresh; nothing when it names none.
  [[nodiscard]] virtual std::optional<std::filesystem::path> download_dir() = 0;
  // Shows `file` selected in the file manager, else opens its folder. Does not wait; the outcome
  // is only logged.
  virtual void reveal_file(const std::filesystem::path& file) = 0;
};

}  // namespace platform
