#pragma once
// The process's own connection to the AT-SPI accessibility bus, spoken to through GDBus. Only for
// src/platform/linux.
//
// Not through libatspi: GTK's accessibility bridge in our own process shares libatspi's single
// bus connection and dispatches it on the main thread, and libatspi's caches are not safe to use
// from another thread at the same time. A connection of our own is thread-safe and lets the
// observer thread receive events on a main context of its own.
#include <gio/gio.h>

#include <memory>
#include <string_view>

#include "core/result.h"

namespace platform::atspi {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

// The open connection (a new reference), opened on first use and again once it closed. After a
// failure no new attempt is made for a few seconds; the error says why there is none.
[[nodiscard]] core::Result<ConnectionPtr> connection();

// Logs, once per process, why snapshots lack what AT-SPI would give.
void note_unavailable(std::string_view reason);

// Desktop accessibility: the bus launcher's `org.a11y.Status` `IsEnabled` on the session bus.
// Browsers (Chromium, Firefox) join the accessibility bus, and so show their pages, only while it
// is true. The launcher keeps it in the desktop's settings (GSettings `toolkit-accessibility`), so
// a change is desktop-wide and outlasts this process.
[[nodiscard]] core::Result<bool> desktop_accessibility();
[[nodiscard]] core::Status set_desktop_accessibility(bool enabled);

}  // namespace platform::atspi
