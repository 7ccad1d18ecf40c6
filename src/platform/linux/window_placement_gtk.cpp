#include "platform/linux/window_placement_gtk.h"

namespace platform::window_placement {
namespace {

constexpr const char* kKey = "tavro-placement";
// A window manager that keeps overriding us is not fought forever.
constexpr int kMaxCorrections = 5;
// The manager's own placement can arrive after the map and after a first configure that still
// shows our position, so the position is guarded for a while after each map.
constexpr guint kGuardMs = 1500;

struct Placement {
  int x = 0;
  int y = 0;
  // While set, positions seen from X are the window manager's guesses, not the user's moves.
  bool enforcing = true;
  int corrections = 0;
  guint guard_timer = 0;

  ~Placement() {
    if (guard_timer != 0) g_source_remove(guard_timer);
  }
};

Placement* placement_of(GtkWidget* window) {
  return static_cast<Placement*>(g_object_get_data(G_OBJECT(window), kKey));
}

bool root_origin(GtkWidget* window, int* x, int* y) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk == nullptr || !gtk_widget_get_mapped(window)) return false;
  gdk_window_get_root_origin(gdk, x, y);
  return true;
}

// Called for the map and every configure of the window.
void settle(GtkWidget* window) {
  Placement* p = placement_of(window);
  int x = 0, y = 0;
  if (p == nullptr || !root_origin(window, &x, &y)) return;
  if (!p->enforcing) {
    p->x = x;
    p->y = y;
    return;
  }
  if (x == p->x && y == p->y) return;
  if (p->corrections++ >= kMaxCorrections) {
    p->enforcing = false;
    return;
  }
  gtk_window_move(GTK_WINDOW(window), p->x, p->y);
  gdk_window_move(gtk_widget_get_window(window), p->x, p->y);
}

gboolean on_map(GtkWidget* window, GdkEvent*, gpointer) {
  // Every map is a chance for the window manager to place the window anew.
  if (Placement* p = placement_of(window)) {
    p->enforcing = true;
    p->corrections = 0;
    if (p->guard_timer != 0) g_source_remove(p->guard_timer);
    p->guard_timer = g_timeout_add(kGuardMs, +[](gpointer data) -> gboolean {
      auto* placement = static_cast<Placement*>(data);
      placement->enforcing = false;
      placement->guard_timer = 0;
      return G_SOURCE_REMOVE;
    }, p);
  }
  settle(window);
  return FALSE;
}

gboolean on_configure(GtkWidget* window, GdkEvent*, gpointer) {
  settle(window);
  return FALSE;
}

}  // namespace

void track(GtkWidget* window, int x, int y) {
  auto* p = new Placement{x, y};
  g_object_set_data_full(G_OBJECT(window), kKey, p, [](gpointer data) { delete static_cast<Placement*>(data); });
  gtk_widget_add_events(window, GDK_STRUCTURE_MASK);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
  gtk_window_move(GTK_WINDOW(window), x, y);
}

void move(GtkWidget* window, int x, int y) {
  if (Placement* p = placement_of(window)) {
    p->x = x;
    p->y = y;
    p->corrections = 0;
    // A settled window adopts the move from its configure; an unsettled one is guarded already.
  }
  gtk_window_move(GTK_WINDOW(window), x, y);
  if (GdkWindow* gdk = gtk_widget_get_window(window); gdk != nullptr && gtk_widget_get_mapped(window)) {
    gdk_window_move(gdk, x, y);
  }
}

void intended(GtkWidget* window, int* x, int* y) {
  if (Placement* p = placement_of(window)) {
    *x = p->x;
    *y = p->y;
  } else {
    gtk_window_get_position(GTK_WINDOW(window), x, y);
  }
}

void reassert_on_map(GtkWidget* window) {
  if (Placement* p = placement_of(window)) {
    p->enforcing = true;
    p->corrections = 0;
    gtk_window_move(GTK_WINDOW(window), p->x, p->y);
  }
}

}  // namespace platform::window_placement
