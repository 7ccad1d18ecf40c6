#include "app/overlay/overlay_mouse.h"

#include <chrono>

#include <pthread.h>

#include "app/overlay/overlay_window.h"

namespace app::overlay_mouse {
namespace {

bool decide_ignore(platform::Shell& shell, const OverlayInput& input) {
  if (!input.visible) return true;
  auto shown = shell.window_visible(kOverlayLabel);
  if (!shown || !*shown) return true;
  if (input.setup_mode) return false;
  // A drag that started on a widget keeps the window until the button comes up.
  if (shell.left_button_down().value_or(false)) return input.ignoring.value_or(true);
  auto position = shell.window_outer_position(kOverlayLabel);
  auto monitor = shell.window_monitor(kOverlayLabel);
  auto cursor = get_cursor_position(shell);
  if (!position || !monitor || !cursor) return true;
  const double scale = *monitor ? (*monitor)->scale : 1.0;
  if (!(scale > 0)) return true;
  return !input.interactive_at(cursor->x - position->x / scale, cursor->y - position->y / scale);
}

}  // namespace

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
    // What the pointer was when the last check was queued. A still pointer cannot flip the
    // decision, and hopping to the main thread 60 times a second for nothing kept it busy.
    std::optional<platform::PointerSample> checked;
    while (!stop.stop_requested()) {
      bool active;
      {
        std::lock_guard lock(overlay->mutex);
        active = overlay->input.visible && !overlay->input.setup_mode;
      }
      std::this_thread::sleep_for(active ? std::chrono::milliseconds(16) : std::chrono::milliseconds(120));
      if (!active) {
        checked.reset();  // the first tick after the widget shows always checks
        continue;
      }
      if (paused.load() || pending->load()) continue;
      if (probe) {
        const auto now = probe->sample();
        if (now && checked && *now == *checked) continue;
        checked = now;
      }
      pending->store(true);
      bool posted = shell.post([&shell, overlay, pending] {
        apply_input(shell, *overlay);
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
