/*
 * FakeShell keeps window records and emitted events private behind mutex_, reached through
 * window() and events(), and exposes the rest as public members that a test sets before the code
 * runs or reads afterwards. The monitor, cursor, button and download getters return those members
 * as set; set_invoke_handler and reveal_file store their arguments, exit stores the code and
 * restart bumps a counter. on_main_thread always answers true, matching run and post, which call
 * their callbacks on the caller's thread.
 */
#pragma once
// An in-memory shell for tests: windows are records, posted jobs run at once, events are kept
// in order, and the monitor and cursor are whatever the test sets.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace platform {

class FakeShell final : public Shell {
 public:
  // The options given at creation, later overwritten by the size and position calls, plus the
  // flags the other window calls set; a new window starts visible.
  struct FakeWindow {
    WindowOptions options;
    bool visible = true;
    bool focused = false;
    bool ignore_cursor_events = false;
    bool floating = false;
  };
  struct Event {
    std::string name;
    core::Json payload;
  };

  int run(std::function<void()> on_ready) override;
  // Any code of zero or more makes post refuse jobs; a negative code leaves it accepting them.
  void exit(int code) override { exit_code = code; }
  // Only counts the calls; nothing is reset or rerun.
  void restart() override { ++restarts; }
  bool post(std::function<void()> job) override;
  [[nodiscard]] bool on_main_thread() const override { return true; }

  core::Status create_window(const WindowOptions& options) override;
  [[nodiscard]] bool has_window(std::string_view label) override;
  core::Status show_window(std::string_view label, bool visible) override;
  core::Status focus_window(std::string_view label) override;
  core::Status set_window_size(std::string_view label, double width, double height) override;
  core::Status set_window_position(std::string_view label, double x, double y) override;
  [[nodiscard]] core::Result<Point> window_outer_position(std::string_view label) override;
  [[nodiscard]] core::Result<bool> window_visible(std::string_view label) override;
  [[nodiscard]] core::Result<std::optional<Monitor>> window_monitor(std::string_view label) override;
  core::Status set_ignore_cursor_events(std::string_view label, bool ignore) override;
  core::Status set_window_floating(std::string_view label, bool floating) override;
  core::Status begin_window_drag(std::string_view label, std::function<void(Point)> on_moved) override;
  [[nodiscard]] std::optional<Monitor> primary_monitor() override { return monitor; }
  [[nodiscard]] std::optional<Point> cursor_position() override { return cursor; }
  [[nodiscard]] std::optional<bool> left_button_down() override { return button_down; }

  void set_invoke_handler(InvokeHandler handler) override { invoke_handler = std::move(handler); }
  void emit(std::string_view event, const core::Json& payload) override;
  core::Status install_tray(const TrayOptions& options) override;
  core::Status register_shortcut(std::function<void(KeyState)> handler) override;
  core::Status open_url(const std::string& url) override;
  ClipboardStatus set_clipboard_text(std::string text) override;
  ClipboardStatus set_clipboard_png(std::vector<std::uint8_t> png) override;
  [[nodiscard]] std::optional<std::filesystem::path> download_dir() override { return downloads; }
  void reveal_file(const std::filesystem::path& file) override { revealed.push_back(file); }

  // Test access.
  std::vector<Event> events();
  std::optional<FakeWindow> window(std::string_view label);

  // Defaults to a monitor with scale 1.0, so window_outer_position returns the stored coordinates
  // unchanged; set it to nullopt to act as if there were no monitor.
  std::optional<Monitor> monitor = Monitor{0, 0, 1920, 1080, 1.0};
  std::optional<Point> cursor;
  // False rather than empty by default: the button is known to be up.
  std::optional<bool> button_down = false;
  std::optional<TrayOptions> tray;
  std::function<void(KeyState)> shortcut;
  bool shortcut_taken = false;  // makes register_shortcut fail like a grab held elsewhere
  InvokeHandler invoke_handler;
  std::vector<std::string> opened_urls;
  std::function<void(Point)> drag_listener;  // the last drag begun; the test moves the window
  std::optional<std::string> clipboard_text;
  std::optional<std::vector<std::uint8_t>> clipboard_png;
  std::optional<ClipboardError> clipboard_failure;  // set: every clipboard call fails with it
  std::optional<std::filesystem::path> downloads;
  std::vector<std::filesystem::path> revealed;
  // -1 means exit() has not been called; run() reports it as 0.
  int exit_code = -1;
  int restarts = 0;

 private:
  FakeWindow* find_locked(std::string_view label);
  std::mutex mutex_;
  // std::less<> lets find and contains take the string_view label without building a std::string.
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::vector<Event> events_;
};

}  // namespace platform
