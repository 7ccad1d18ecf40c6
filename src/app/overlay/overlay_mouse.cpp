#include "app/overlay/overlay_mouse.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <pthread.h>

#include "app/overlay/overlay_window.h"

namespace app::overlay_mouse {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kNearTick{16};
constexpr milliseconds kFarTick{100};
constexpr milliseconds kHiddenTick{120};
// About what a quick flick of the mouse covers in one far tick.
constexpr double kWatchMargin = 100;

// The window's outer position (physical pixels) and its monitor's scale; nothing when either
// cannot be read or the scale makes no sense.
struct WindowOrigin {
  platform::Point position;
  double scale = 1.0;
};
std::optional<WindowOrigin> window_origin(platform::Shell& shell) {
  auto position = shell.window_outer_position(kOverlayLabel);
  auto monitor = shell.window_monitor(kOverlayLabel);
  if (!position || !monitor) return std::nullopt;
  const double scale = *monitor ? (*monitor)->scale : 1.0;
  if (!(scale > 0)) return std::nullopt;
  return WindowOrigin{*position, scale};
}

bool decide_ignore(platform::Shell& shell, const OverlayInput& input) {
  if (!input.visible) return true;
  auto shown = shell.window_visible(kOverlayLabel);
  if (!shown || !*shown) return true;
  if (input.setup_mode) return false;
  // A drag that started on a widget keeps the window until the button comes up.
  if (shell.left_button_down().value_or(false)) return input.ignoring.value_or(true);
  auto origin = window_origin(shell);
  auto cursor = get_cursor_position(shell);
  if (!origin || !cursor) return true;
  return !input.interactive_at(cursor->x - origin->position.x / origin->scale,
                               cursor->y - origin->position.y / origin->scale);
}

WatchArea current_watch_area(platform::Shell& shell, SharedOverlayInput& overlay) {
  auto origin = window_origin(shell);
  if (!origin) return {};
  std::lock_guard lock(overlay.mutex);
  return watch_area(overlay.input, origin->position, origin->scale);
}

// What the posted checks learn about the window, for the monitor thread to pace itself by.
struct SharedWatchArea {
  std::mutex mutex;
  WatchArea area;
};

}  // namespace

bool WatchArea::contains(int x, int y) const {
  switch (kind) {
    case Kind::Everywhere: return true;
    case Kind::Nowhere: return false;
    case Kind::Box: return x >= left && x < right && y >= top && y < bottom;
  }
  return true;
}

WatchArea watch_area(const OverlayInput& input, platform::Point window_position, double scale) {
  if (input.setup_mode) return {};
  WatchArea area{WatchArea::Kind::Nowhere};
  for (const HitRegion& region : input.regions) {
    const double left = window_position.x + region.x * scale, top = window_position.y + region.y * scale;
    const double right = left + region.width * scale, bottom = top + region.height * scale;
    if (area.kind == WatchArea::Kind::Nowhere) {
      area = {WatchArea::Kind::Box, left, top, right, bottom};
    } else {
      area.left = std::min(area.left, left);
      area.top = std::min(area.top, top);
      area.right = std::max(area.right, right);
      area.bottom = std::max(area.bottom, bottom);
    }
  }
  if (area.kind == WatchArea::Kind::Box) {
    area.left -= kWatchMargin;
    area.top -= kWatchMargin;
    area.right += kWatchMargin;
    area.bottom += kWatchMargin;
  }
  return area;
}

milliseconds poll_interval(const WatchArea& area, const std::optional<platform::PointerSample>& pointer) {
  if (!pointer || pointer->left_button || area.contains(pointer->x, pointer->y)) return kNearTick;
  return kFarTick;
}

std::optional<platform::Point> get_cursor_position(platform::Shell& shell) { return shell.cursor_position(); }

void apply_input(platform::Shell& shell, SharedOverlayInput& overlay) {
  std::lock_guard lock(overlay.mutex);
  OverlayInput& input = overlay.input;
  const bool ignore = decide_ignore(shell, input);
  if (input.ignoring == ignore) return;
  if (shell.set_ignore_cursor_events(kOverlayLabel, ignore)) input.ignoring = ignore;
}

void sync_input(platform::Shell& shell, const std::shared_ptr<SharedOverlayInput>& overlay) {
  shell.post([&shell, overlay] { apply_input(shell, *overlay); });
}

std::jthread start_cursor_monitor(platform::Shell& shell, std::shared_ptr<SharedOverlayInput> overlay,
                                  const std::atomic<bool>& paused, std::unique_ptr<platform::PointerProbe> probe) {
  return std::jthread([&shell, overlay = std::move(overlay), &paused, probe = std::move(probe)](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "overlay-cursor");
    auto pending = std::make_shared<std::atomic<bool>>(false);
    // Where the widgets are, as the last check saw them; until then everywhere is near. At most
    // a tick stale: whatever moves the widgets queues its own check.
    auto watched = std::make_shared<SharedWatchArea>();
    // What the pointer was when the last check was queued. A still pointer cannot flip the
    // decision, and hopping to the main thread 60 times a second for nothing kept it busy.
    std::optional<platform::PointerSample> checked;
    milliseconds tick = kNearTick;
    while (!stop.stop_requested()) {
      bool active;
      {
        std::lock_guard lock(overlay->mutex);
        active = overlay->input.visible && !overlay->input.setup_mode;
      }
      std::this_thread::sleep_for(active ? tick : kHiddenTick);
      if (!active) {
        checked.reset();  // the first tick after the widget shows always checks
        tick = kNearTick;
        continue;
      }
      if (paused.load() || pending->load()) continue;
      if (probe) {
        const auto now = probe->sample();
        {
          std::lock_guard lock(watched->mutex);
          tick = poll_interval(watched->area, now);
        }
        if (now && checked && *now == *checked) continue;
        checked = now;
      }
      pending->store(true);
      bool posted = shell.post([&shell, overlay, pending, watched] {
        apply_input(shell, *overlay);
        const WatchArea area = current_watch_area(shell, *overlay);
        {
          std::lock_guard lock(watched->mutex);
          watched->area = area;
        }
        pending->store(false);
      });
      if (!posted) return;
    }
  });
}

std::jthread start_cursor_monitor(platform::Shell& shell, std::shared_ptr<SharedOverlayInput> overlay,
                                  const std::atomic<bool>& paused) {
  return start_cursor_monitor(shell, std::move(overlay), paused, platform::open_pointer_probe());
}

}  // namespace app::overlay_mouse
