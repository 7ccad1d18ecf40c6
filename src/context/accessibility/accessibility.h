#pragma once
// What the user is working in: the frontmost application, its window, document, selection and
// focused control, kept current by an observer thread and read on demand.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"
#include "core/result.h"
#include "platform/desktop_context.h"

namespace context::accessibility {

struct ContextSnapshot {
  std::optional<std::string> active_app;
  std::optional<std::string> active_app_bundle;
  std::optional<std::string> window_title;
  std::optional<std::string> selected_text;
  std::optional<std::string> focused_element;
  std::optional<std::string> document_url;
  std::optional<std::pair<std::int64_t, std::int64_t>> cursor_position;  // never filled here
  std::chrono::system_clock::time_point timestamp{};

  [[nodiscard]] static ContextSnapshot empty_now();
  [[nodiscard]] static ContextSnapshot empty_at_epoch();
  bool operator==(const ContextSnapshot&) const = default;
};

// The JSON object with the keys in their fixed order ("active_app" … "timestamp").
[[nodiscard]] core::Json to_json(const ContextSnapshot& snapshot);

// An application as the readers need it.
struct AppInfo {
  std::optional<std::string> name;
  std::optional<std::string> bundle;
  std::int32_t pid = 0;  // 0: unknown
  // The window manager's title of its window: the title when the accessibility tree names none,
  // and the hint that picks the window when the application is not the active one.
  std::optional<std::string> window_title;
};

// Whether desktop accessibility is on: X11 lets any client read other windows, but browsers show
// their pages (and so the document URL) on the accessibility bus only while it is. Blocks for a
// D-Bus round trip.
[[nodiscard]] bool has_accessibility_permission();

// The application whose window has the focus; every field absent when there is none.
[[nodiscard]] AppInfo get_frontmost_app_info();

[[nodiscard]] ContextSnapshot gather_app_snapshot(const AppInfo& app);
[[nodiscard]] ContextSnapshot gather_snapshot();
// The application the user works in, even while our own window is frontmost.
[[nodiscard]] ContextSnapshot gather_storyboard_snapshot();

// For the window found under the cursor: its application's snapshot stays whole only when the
// accessible window title is the window list's title; otherwise the snapshot describes some other
// window of that application, so its title becomes the list's and what belonged to that other
// window (selection, focused control, document) goes.
[[nodiscard]] ContextSnapshot keep_window_list_title(ContextSnapshot snapshot,
                                                     const std::optional<std::string>& list_title);

using Gatherer = ContextSnapshot (*)();
// Runs one of the two gatherers above; an internal failure becomes an error naming it.
[[nodiscard]] core::Result<ContextSnapshot> safe_snapshot(Gatherer gatherer);

// The current snapshot, shared between the layer and its observer thread.
class SharedSnapshot {
 public:
  [[nodiscard]] ContextSnapshot copy() const;
  void replace(ContextSnapshot snapshot);

 private:
  mutable std::mutex mutex_;  // held only to copy or replace
  ContextSnapshot snapshot_ = ContextSnapshot::empty_now();
};

// Keeps the observer thread "tavro-ax-observer" alive; dropping it stops and joins the thread.
using ObserverHandle = std::unique_ptr<platform::DesktopWatch>;

// Stores a first reading in `shared`, then starts the observer thread, which re-reads the app
// frontmost now whenever the focus, the selection or the active window changes.
[[nodiscard]] core::Result<ObserverHandle> start_ax_observer(std::shared_ptr<SharedSnapshot> shared);

// The shared current snapshot plus the observer that keeps it current.
class ContextLayer {
 public:
  ContextLayer();
  ~ContextLayer();
  ContextLayer(ContextLayer&&) noexcept;
  ContextLayer& operator=(ContextLayer&&) noexcept;

  // A copy of the current snapshot.
  [[nodiscard]] ContextSnapshot snapshot() const;

  // The start task's work once onboarding is complete: starts the observer (replacing one that
  // runs) and logs how it went. `request_permission` runs when the permission is missing.
  core::Status start(bool permission, const std::function<void()>& request_permission);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace context::accessibility
