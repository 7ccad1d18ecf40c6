/*
 * Switches the overlay between the compact widget and the taller setup view and keeps the shared
 * mouse-input state in step with the window. Mode, visibility and hit regions are written into the
 * SharedOverlayInput under its own mutex, and overlay_mouse::sync_input then applies that state to
 * the shell window. set_ui_mode sizes the window, clamps it onto its monitor and then calls
 * set_overlay_visible, which returns success without hiding while UI_OPEN is set. In setup mode
 * the whole window takes clicks, so hit-region and click-through updates leave the regions alone
 * there.
 */
#include "app/overlay/overlay_window.h"

#include <algorithm>

#include "app/events.h"
#include "app/overlay/overlay_mouse.h"
#include "app/overlay/window_setup.h"

namespace app {
namespace {

// Copies the shared pointer under the application lock; the overlay's fields are then guarded by
// its own mutex.
std::shared_ptr<SharedOverlayInput> overlay_of(Application& application) {
  std::lock_guard lock(application.lock);
  return application.app.overlay;
}

}  // namespace

core::Status set_overlay_visible(Application& application, bool visible) {
  // While the setup view is open a hide request succeeds without doing anything.
  if (!visible && UI_OPEN.load()) return {};
  auto overlay = overlay_of(application);
  {
    std::lock_guard lock(overlay->mutex);
    overlay->input.visible = visible;
  }
  auto shown = application.shell.show_window(kOverlayLabel, visible);
  // Input is synced only after showing or hiding succeeded.
  if (shown) overlay_mouse::sync_input(application.shell, overlay);
  return shown;
}

core::Status set_ui_mode(Application& application, std::string_view mode) {
  if (mode != "setup" && mode != "widget") return core::fail("Unknown window mode");
  const bool setup = mode == "setup";
  // Set first, because the set_overlay_visible call at the end reads it to decide whether hiding
  // is allowed.
  UI_OPEN = setup;
  {
    std::lock_guard lock(application.lock);
    // Lock order here is the application lock, then the overlay mutex.
    std::lock_guard input_lock(application.app.overlay->mutex);
    OverlayInput& input = application.app.overlay->input;
    // Regions are dropped only on an actual mode change, so the page must send fresh widget
    // rectangles after leaving setup.
    if (input.setup_mode != setup) input.regions.clear();
    input.setup_mode = setup;
  }
  platform::Shell& shell = application.shell;
  if (!shell.has_window(kOverlayLabel)) return core::fail("Tavro window not found");
  auto monitor = shell.window_monitor(kOverlayLabel);
  if (!monitor) return core::fail(monitor.error());
  // The widget floats so clicks can pass through it; setup mode needs the keyboard.
  if (auto floated = shell.set_window_floating(kOverlayLabel, !setup); !floated) return floated;

  const double width = setup ? 420 : 400;
  double height = 260;
  if (setup) {
    // Monitor height in points minus 40, kept within 300–720; for example 1440 px at scale 2 gives
    // 680. With no monitor it is 720.
    height = *monitor ? std::clamp((*monitor)->height / (*monitor)->scale - 40, 300.0, 720.0) : 720;
  }
  if (auto sized = shell.set_window_size(kOverlayLabel, width, height); !sized) return sized;

  if (*monitor) {
    if (auto position = shell.window_outer_position(kOverlayLabel)) {
      const platform::Monitor& m = **monitor;
      // A scale of zero or below is treated as 1 so the divisions below stay finite.
      const double s = m.scale > 0 ? m.scale : 1.0;
      const double min_x = m.x / s, min_y = m.y / s;
      // The max never drops below the min, so std::clamp gets a valid range even when the window
      // is larger than the monitor.
      const double max_x = std::max(min_x, (m.x + m.width) / s - width);
      const double max_y = std::max(min_y, (m.y + m.height) / s - height);
      (void)shell.set_window_position(kOverlayLabel, std::clamp(position->x / s, min_x, max_x),
                                      std::clamp(position->y / s, min_y, max_y));
    }
  }

  TavroState state = get_state(application);
  // Setup is always shown; the widget is shown only while the state is not Idle.
  auto shown = set_overlay_visible(application, state != TavroState::Idle || setup);
  if (shown && setup) return shell.focus_window(kOverlayLabel);
  return shown;
}

void open_setup_window(Application& application) {
  (void)set_ui_mode(application, "setup");
  application.events.emit(events::kOpenSettings, is_onboarding_complete());
}

core::Status set_overlay_hit_regions(Application& application, const core::Json& regions) {
  auto parsed = parse_hit_regions(regions);
  if (!parsed) return core::fail(parsed.error());
  auto overlay = overlay_of(application);
  {
    std::lock_guard lock(overlay->mutex);
    // Regions are ignored in setup mode and success is returned.
    if (overlay->input.setup_mode) return {};
    overlay->input.regions = std::move(*parsed);
  }
  // The new regions are already stored even when this fails.
  if (!application.shell.has_window(kOverlayLabel)) return core::fail("overlay window not found");
  overlay_mouse::sync_input(application.shell, overlay);
  return {};
}

core::Status set_overlay_clickthrough(Application& application, bool ignore) {
  auto overlay = overlay_of(application);
  {
    std::lock_guard lock(overlay->mutex);
    // With ignore false the regions are kept and only the sync runs again.
    if (ignore && !overlay->input.setup_mode) overlay->input.regions.clear();
  }
  if (!application.shell.has_window(kOverlayLabel)) return core::fail("overlay window not found");
  overlay_mouse::sync_input(application.shell, overlay);
  return {};
}

}  // namespace app
