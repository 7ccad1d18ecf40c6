/*
 * Switches the overlay between the widget and setup views, keeping its mode and visibility
 * directly in the application state under the application lock. set_ui_mode records the mode and
 * UI_OPEN, sizes the window and clamps it onto its monitor, then shows it through
 * set_overlay_visible, which does not hide anything while setup is open.
 */
#include "app/overlay_window.h"

#include <algorithm>

#include "app/events.h"
#include "app/window_setup.h"

namespace app {

core::Status set_overlay_visible(Application& application, bool visible) {
  // A hide request during setup succeeds without hiding.
  if (!visible && UI_OPEN.load()) return {};
  {
    std::lock_guard lock(application.lock);
    application.app.overlay.visible = visible;
  }
  return application.shell.show_window(kOverlayLabel, visible);
}

core::Status set_ui_mode(Application& application, std::string_view mode) {
  if (mode != "setup" && mode != "widget") return core::fail("Unknown window mode");
  const bool setup = mode == "setup";
  // Set before the visibility call at the end, which reads it.
  UI_OPEN = setup;
  {
    std::lock_guard lock(application.lock);
    application.app.overlay.setup_mode = setup;
  }
  platform::Shell& shell = application.shell;
  if (!shell.has_window(kOverlayLabel)) return core::fail("Tavro window not found");
  auto monitor = shell.window_monitor(kOverlayLabel);
  if (!monitor) return core::fail(monitor.error());

  const double width = setup ? 420 : 400;
  double height = 260;
  if (setup) {
    // Logical monitor height minus 40, clamped to 300–720.
    height = *monitor ? std::clamp((*monitor)->height / (*monitor)->scale - 40, 300.0, 720.0) : 720;
  }
  if (auto sized = shell.set_window_size(kOverlayLabel, width, height); !sized) return sized;

  if (*monitor) {
    if (auto position = shell.window_outer_position(kOverlayLabel)) {
      const platform::Monitor& m = **monitor;
      const double s = m.scale > 0 ? m.scale : 1.0;
      const double min_x = m.x / s, min_y = m.y / s;
      // The max stays at or above the min, so the clamp range holds for oversized windows.
      const double max_x = std::max(min_x, (m.x + m.width) / s - width);
      const double max_y = std::max(min_y, (m.y + m.height) / s - height);
      (void)shell.set_window_position(kOverlayLabel, std::clamp(position->x / s, min_x, max_x),
                                      std::clamp(position->y / s, min_y, max_y));
    }
  }

  TavroState state = get_state(application);
  // Setup is always visible; the widget is visible only when the state is not Idle.
  auto shown = set_overlay_visible(application, state != TavroState::Idle || setup);
  if (shown && setup) return shell.focus_window(kOverlayLabel);
  return shown;
}

void open_setup_window(Application& application) {
  (void)set_ui_mode(application, "setup");
  // Emitted even when set_ui_mode failed, since its status is discarded.
  application.events.emit(events::kOpenSettings, is_onboarding_complete());
}

}  // namespace app
