#pragma once
#include "app/application.h"

namespace app {

// Runs once on the main thread when the shell is ready: the overlay window, the tray, the
// background loops and the Ctrl+G shortcut. Fails only when the window cannot be created.
core::Status run_setup_step(Application& application);

}  // namespace app
