#pragma once
// Moving a window with the pointer while the left button is held. The floating widget is kept out
// of the window manager's hands, so the manager's own move-drag cannot be asked for; the shell
// grabs the pointer and moves the window itself, for managed windows alike.
#include <functional>

#include <gtk/gtk.h>

#include "core/result.h"

namespace platform::window_drag {

// Main thread only. Fails when the button is no longer down or the pointer cannot be grabbed.
// `on_moved` gets each new outer position (root coordinates, logical pixels).
[[nodiscard]] core::Status begin(GtkWidget* window, std::function<void(int x, int y)> on_moved);

}  // namespace platform::window_drag
