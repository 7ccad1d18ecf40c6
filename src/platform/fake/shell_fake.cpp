/*
 * Implements FakeShell's Shell calls as plain record updates. Window calls look the label up under
 * mutex_ and fail with kMissing when no window of that label was created. The tray, shortcut, URL
 * and exit members are written without the lock. run's ready callback and posted jobs execute
 * synchronously on the caller's thread, and once exit() has set a code of zero or more, post
 * refuses further jobs.
 */
#include "platform/fake/shell_fake.h"

namespace platform {
namespace {
constexpr const char* kMissing = "overlay window not found";
}

// Does not loop: calls on_ready once and returns. A code still at -1 is reported as 0; for example
// exit(3) inside on_ready makes run return 3.
int FakeShell::run(std::function<void()> on_ready) {
  on_ready();
  return exit_code < 0 ? 0 : exit_code;
}

bool FakeShell::post(std::function<void()> job) {
  if (exit_code >= 0) return false;  // quitting, as the real loop refuses jobs after exit()
  // The job runs inline, before post returns, so anything the job itself posts runs nested inside
  // it.
  job();
  return true;
}

core::Status FakeShell::create_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  // Creating an existing label replaces its record, putting visible, focus and the other flags
  // back to their defaults.
  windows_[options.label] = FakeWindow{options};
  return {};
}

bool FakeShell::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

// The caller must hold mutex_; returns null for a label that was never created.
FakeShell::FakeWindow* FakeShell::find_locked(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

core::Status FakeShell::show_window(std::string_view label, bool visible) {
  std::lock_guard lock(mutex_);
  FakeWindow* w = find_locked(label);
  if (w == nullptr) return core::fail(kMissing);
  w->visible = visible;
  return {};
}

core::Status FakeShell::focus_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  FakeWindow* w = find_locked(label);
  if (w == nullptr) return core::fail(kMissing);
  // Focus is only ever set; nothing here clears it from other windows.
  w->focused = true;
  return {};
}

core::Status FakeShell::set_window_size(std::string_view label, double width, double height) {
  std::lock_guard lock(mutex_);
  FakeWindow* w = find_locked(label);
  if (w == nullptr) return core::fail(kMissing);
  w->options.width = width;
  w->options.height = height;
  return {};
}

core::Status FakeShell::set_window_position(std::string_view label, double x, double y) {
  std::lock_guard lock(mutex_);
  FakeWindow* w = find_locked(label);
  if (w == nullptr) return core::fail(kMissing);
  w->options.x = x;
  w->options.y = y;
  return {};
}

core::Result<Point> FakeShell::window_outer_position(std::string_view label) {
  std::lock_guard lock(mutex_);
  FakeWindow* w = find_locked(label);
  if (w == nullptr) return core::fail(kMissing);
  // The stored position scaled by the monitor's scale, with 1.0 when no monitor is set: x = 100 at
  // scale 2.0 gives 200.
  double scale = monitor ? monitor->scale : 1.0;
  return Point{w->options.x * scale, w->options.y * scale};
}

core::Result<bool> FakeShell::window_visible(std::string_view label) {
  std::lock_guard lock(mutex_);
  FakeWindow* w = find_locked(label);
  if (w == nullptr) return core::fail(kMissing);
  return w->visible;
}

core::Result<std::optional<Monitor>> FakeShell::window_monitor(std::string_view label) {
  std::lock_guard lock(mutex_);
  FakeWindow* w = find_locked(label);
  if (w == nullptr) return core::fail(kMissing);
  // Every window reports the same monitor, the test's `monitor` member, which may be empty.
  return monitor;
}

core::Status FakeShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  std::lock_guard lock(mutex_);
  FakeWindow* w = find_locked(label);
  if (w == nullptr) return core::fail(kMissing);
  w->ignore_cursor_events = ignore;
  return {};
}

core::Status FakeShell::set_window_floating(std::string_view label, bool floating) {
  std::lock_guard lock(mutex_);
  FakeWindow* w = find_locked(label);
  if (w == nullptr) return core::fail(kMissing);
  w->floating = floating;
  return {};
}

void FakeShell::emit(std::string_view event, const core::Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), payload});
}

core::Status FakeShell::install_tray(const TrayOptions& options) {
  // Written without mutex_, like the other public test-facing members.
  tray = options;
  return {};
}

core::Status FakeShell::register_shortcut(std::function<void(KeyState)> handler) {
  // When shortcut_taken is set the new handler is not stored, so an earlier one stays.
  if (shortcut_taken) return core::fail("Ctrl+G is already taken by another application");
  shortcut = std::move(handler);
  return {};
}

core::Status FakeShell::open_url(const std::string& url) {
  opened_urls.push_back(url);
  return {};
}

core::Status FakeShell::begin_window_drag(std::string_view label, std::function<void(Point)> on_moved) {
  std::lock_guard lock(mutex_);
  if (find_locked(label) == nullptr) return core::fail("overlay window not found");
  // A second drag replaces the first listener.
  drag_listener = std::move(on_moved);
  return {};
}

ClipboardStatus FakeShell::set_clipboard_text(std::string text) {
  std::lock_guard lock(mutex_);
  // A set failure leaves both clipboard members as they were.
  if (clipboard_failure) return std::unexpected(*clipboard_failure);
  // Text and PNG exclude each other: setting one clears the other, as a clipboard holds one
  // content at a time.
  clipboard_png.reset();
  clipboard_text = std::move(text);
  return {};
}

ClipboardStatus FakeShell::set_clipboard_png(std::vector<std::uint8_t> png) {
  std::lock_guard lock(mutex_);
  if (clipboard_failure) return std::unexpected(*clipboard_failure);
  clipboard_text.reset();
  clipboard_png = std::move(png);
  return {};
}

std::vector<FakeShell::Event> FakeShell::events() {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the test can read it while other threads keep emitting.
  return events_;
}

std::optional<FakeShell::FakeWindow> FakeShell::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  // A copy of the record rather than a pointer into the map, so it stays usable after the lock is
  // released.
  return it->second;
}

}  // namespace platform
