#include "app/setup_step.h"

#include "app/background_loops.h"
#include "app/overlay/overlay_mouse.h"
#include "app/overlay/overlay_window.h"
#include "app/shortcut_handler.h"
#include "app/overlay/window_setup.h"
#include "core/log.h"

namespace app {

core::Status run_setup_step(Application& application) {
  auto& log = core::log::logger(core::log::target::app);
  platform::Shell& shell = application.shell;

  const bool onboarded = is_onboarding_complete();
  InitialGeometry g = initial_geometry(onboarded, shell.primary_monitor(),
                                       onboarded ? load_saved_position() : std::nullopt);
  // The widget floats so clicks can pass through it; onboarding needs the keyboard.
  platform::WindowOptions window{std::string(kOverlayLabel), "Tavro", "index.html", g.width, g.height, g.x, g.y, onboarded};
  if (auto created = shell.create_window(window); !created) return created;
  UI_OPEN = !onboarded;
  std::shared_ptr<SharedOverlayInput> overlay;
  {
    std::lock_guard lock(application.lock);
    overlay = application.app.overlay;
    std::lock_guard input_lock(overlay->mutex);
    overlay->input.visible = !onboarded;
    overlay->input.setup_mode = !onboarded;
    // The cell mirrors what the window was told, so tell the window now.
    overlay->input.ignoring = shell.set_ignore_cursor_events(std::string(kOverlayLabel), onboarded)
                                  ? std::optional<bool>(onboarded)
                                  : std::nullopt;
    overlay->input.regions.clear();
  }
  application.cursor_monitor = overlay_mouse::start_cursor_monitor(shell, overlay, *application.capture_paused);

  platform::TrayOptions tray{
      .id = "tavro-lite-tray",
      .tooltip = "Tavro Lite — Ctrl+G to record",
      .items = {
          {"tavro-settings", "Settings…", [&application] { open_setup_window(application); }},
          {"quit", "Quit Tavro Lite", [&shell] { shell.exit(0); }},
      },
  };
  if (auto installed = shell.install_tray(tray); !installed) log.warn("Tray icon unavailable: {}", installed.error());

  launch_background_loops(application);

  auto registered = shell.register_shortcut([&application](platform::KeyState key) { handle_shortcut(application, key); });
  if (!registered) log.warn("Failed to register Ctrl+G shortcut: {}", registered.error());

  log.info("Tavro started [signed build 0.1.13] — press Ctrl+G to talk / stop");
  return {};
}

}  // namespace app
