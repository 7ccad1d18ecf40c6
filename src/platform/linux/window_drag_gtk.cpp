/*
 * Drags a GTK window by grabbing the seat's pointer and moving the window to follow motion events.
 * begin() checks that button 1 is still down and stores the pointer's offset from the window's
 * intended origin. It then grabs the pointer and wires a heap-allocated Drag to three signal
 * handlers. Any of those handlers can end the drag through finish(), which disconnects all three,
 * releases the grab and the window reference, and frees the Drag; nothing may touch the Drag after
 * that.
 */
#include "platform/linux/window_drag_gtk.h"

#include "platform/linux/window_placement_gtk.h"

namespace platform::window_drag {
namespace {

struct Drag {
  GtkWidget* window = nullptr;
  GdkSeat* seat = nullptr;
  int offset_x = 0, offset_y = 0;  // pointer minus window origin when the drag began
  gulong motion = 0, release = 0, broken = 0;
  std::function<void(int, int)> on_moved;
};

void finish(Drag* drag) {
  g_signal_handler_disconnect(drag->window, drag->motion);
  g_signal_handler_disconnect(drag->window, drag->release);
  g_signal_handler_disconnect(drag->window, drag->broken);
  gdk_seat_ungrab(drag->seat);
  // Balances the g_object_ref taken in begin(), which kept the window alive while the handlers
  // held it.
  g_object_unref(drag->window);
  delete drag;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* drag = static_cast<Drag*>(data);
  // A release that went elsewhere (another grab won for a moment) must not leave the window
  // stuck to the pointer.
  if ((event->state & GDK_BUTTON1_MASK) == 0) {
    finish(drag);
    return TRUE;
  }
  // For example, with the pointer at root (300, 200) and an offset of (20, 10), the window origin
  // moves to (280, 190).
  const int x = static_cast<int>(event->x_root) - drag->offset_x;
  const int y = static_cast<int>(event->y_root) - drag->offset_y;
  window_placement::move(drag->window, x, y);
  drag->on_moved(x, y);
  return TRUE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  // Releasing any other button leaves the drag running.
  if (event->button == 1) finish(static_cast<Drag*>(data));
  return TRUE;
}

gboolean on_grab_broken(GtkWidget*, GdkEvent*, gpointer data) {
  finish(static_cast<Drag*>(data));
  // FALSE lets the grab-broken event propagate to other handlers.
  return FALSE;
}

}  // namespace

core::Status begin(GtkWidget* window, std::function<void(int x, int y)> on_moved) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (gdk == nullptr || pointer == nullptr) return core::fail("no pointer to drag the window with");

  GdkModifierType buttons{};
  int pointer_x = 0, pointer_y = 0;
  gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &buttons);
  if ((buttons & GDK_BUTTON1_MASK) == 0) return core::fail("the mouse button is no longer down");
  gdk_device_get_position(pointer, nullptr, &pointer_x, &pointer_y);
  int origin_x = 0, origin_y = 0;
  // Uses the tracked intended origin when the window has one, so the offset matches the positions
  // window_placement::move sets later.
  window_placement::intended(window, &origin_x, &origin_y);

  // Without these masks the window would get no motion or release events, and the drag could never
  // move or end.
  gdk_window_set_events(gdk, static_cast<GdkEventMask>(gdk_window_get_events(gdk) | GDK_POINTER_MOTION_MASK |
                                                       GDK_BUTTON_RELEASE_MASK));
  // owner_events FALSE sends every pointer event to this window for as long as the grab lasts.
  if (gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, nullptr, nullptr, nullptr) !=
      GDK_GRAB_SUCCESS) {
    return core::fail("the pointer is held by another program");
  }
  auto* drag = new Drag{window, seat, pointer_x - origin_x, pointer_y - origin_y, 0, 0, 0, std::move(on_moved)};
  g_object_ref(window);
  drag->motion = g_signal_connect(window, "motion-notify-event", G_CALLBACK(on_motion), drag);
  drag->release = g_signal_connect(window, "button-release-event", G_CALLBACK(on_release), drag);
  drag->broken = g_signal_connect(window, "grab-broken-event", G_CALLBACK(on_grab_broken), drag);
  return {};
}

}  // namespace platform::window_drag
