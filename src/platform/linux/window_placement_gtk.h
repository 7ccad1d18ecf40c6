#pragma once
// Keeps a top-level window where we put it across unmap/remap cycles.
//
// Switching a window between managed and override-redirect needs an unmap and a map. On the
// way back in, a window manager may place the window by its own rules (openbox under Xvfb picks
// 0,0 about one time in eight, more under load) even with a user-position hint, and reading the
// position back from X right after the switch can see that wrong spot. So the position we mean
// is remembered here and put back whenever the window turns up elsewhere after a map; moves the
// user or the window manager make while the window is settled are adopted as the new position.
#include <gtk/gtk.h>

namespace platform::window_placement {

// Starts tracking; the window is meant to be at x,y from now on.
void track(GtkWidget* window, int x, int y);

// Records a deliberate move and asks for it.
void move(GtkWidget* window, int x, int y);

// Where the window is meant to be (root coordinates of its outer frame).
void intended(GtkWidget* window, int* x, int* y);

// Re-asserts the remembered position on the next map (call before showing it again).
void reassert_on_map(GtkWidget* window);

}  // namespace platform::window_placement
