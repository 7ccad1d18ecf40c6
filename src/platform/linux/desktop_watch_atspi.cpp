// The observer thread: AT-SPI focus, selection and window-activation events plus the window
// manager's _NET_ACTIVE_WINDOW changes and the frontmost window's title changes, all on one GLib
// main context of the thread's own.
#include "platform/linux/x11_properties.h"

#include <glib-unix.h>
#include <pthread.h>

#include <array>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "platform/desktop_context.h"
#include "platform/linux/atspi_bus.h"

namespace platform {
namespace {

spdlog::logger& log() { return core::log::logger("tavro_lib::context"); }

struct Subscription {
  const char* interface;
  const char* member;
  const char* arg0;      // nullptr: any
  const char* registry;  // the event name applications are asked to send
};

// Applications send only the events some client registered with the registry.
constexpr std::array kSubscriptions = {
    Subscription{"org.a11y.atspi.Event.Object", "StateChanged", "focused", "object:state-changed:focused"},
    Subscription{"org.a11y.atspi.Event.Object", "TextSelectionChanged", nullptr, "object:text-selection-changed"},
    Subscription{"org.a11y.atspi.Event.Window", "Activate", nullptr, "window:activate"},
};

constexpr std::string_view kThreadName = "tavro-ax-observer";

// Checks this often whether the accessibility bus came (back) since the last look.
constexpr guint kBusCheckSeconds = 5;

class Watch final : public DesktopWatch {
 public:
  explicit Watch(DesktopChanged on_change) : on_change_(std::move(on_change)) {}

  ~Watch() override {
    if (loop_ != nullptr) {
      // Through the loop's own context: a quit that arrived before g_main_loop_run began would be
      // forgotten by it.
      g_main_context_invoke(context_, &Watch::quit, loop_);
    }
    if (thread_.joinable()) thread_.join();
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  core::Status start() {
    std::promise<core::Status> started;
    auto report = started.get_future();
    try {
      thread_ = std::thread([this, &started] { run(started); });
    } catch (const std::system_error& e) {
      return core::fail(fmt::format("Failed to spawn AX observer thread: {}", e.what()));
    }
    // Unbounded: every path of the thread reports, and a half-started thread could not be stopped.
    return report.get();
  }

 private:
  void run(std::promise<core::Status>& started) {
    // Linux keeps 15 bytes of a thread's name and refuses longer ones: "tavro-ax-observ".
    pthread_setname_np(pthread_self(), std::string(kThreadName).substr(0, 15).c_str());
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    display_ = x11::open_display();
    if (!display_) {
      g_main_context_pop_thread_default(context_);
      g_main_context_unref(context_);
      context_ = nullptr;
      started.set_value(core::fail("AX observer thread failed to start: no X display"));
      return;
    }
    watch_active_window();
    subscribe();
    GSource* bus_check = g_timeout_source_new_seconds(kBusCheckSeconds);
    g_source_set_callback(bus_check, &Watch::on_bus_check, this, nullptr);
    g_source_attach(bus_check, context_);
    loop_ = g_main_loop_new(context_, FALSE);
    started.set_value({});

    log().info("AX observer run loop starting");
    g_main_loop_run(loop_);
    log().info("AX observer run loop exited");

    g_source_destroy(bus_check);
    g_source_unref(bus_check);
    if (x_source_ != nullptr) {
      g_source_destroy(x_source_);
      g_source_unref(x_source_);
    }
    unsubscribe();
    display_.reset();
    g_main_context_pop_thread_default(context_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  void watch_active_window() {
    Display* display = display_.get();
    active_window_atom_ = x11::atom(display, "_NET_ACTIVE_WINDOW");
    net_wm_name_atom_ = x11::atom(display, "_NET_WM_NAME");
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    follow_title_of_active_window();
    XFlush(display);
    x_source_ = g_unix_fd_source_new(ConnectionNumber(display), G_IO_IN);
    g_source_set_callback(x_source_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&Watch::on_x_readable)), this, nullptr);
    g_source_attach(x_source_, context_);
  }

  static gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }

  static gboolean on_x_readable(gint, GIOCondition, gpointer self) {
    static_cast<Watch*>(self)->drain_x_events();
    return G_SOURCE_CONTINUE;
  }

  void drain_x_events() {
    Display* display = display_.get();
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != PropertyNotify) continue;
      const XPropertyEvent& property = event.xproperty;
      if (property.window == DefaultRootWindow(display) && property.atom == active_window_atom_) {
        follow_title_of_active_window();
        changed("_NET_ACTIVE_WINDOW");
      } else if (property.window == titled_window_ &&
                 (property.atom == net_wm_name_atom_ || property.atom == XA_WM_NAME)) {
        // Browsers retitle their window on a tab switch, editors on a save: the application and
        // the focus stay, so no accessibility event would tell.
        changed(property.atom == XA_WM_NAME ? "WM_NAME" : "_NET_WM_NAME");
      }
    }
    XFlush(display);
  }

  // Property changes of the frontmost window only; the window left behind is let go, so its
  // changes (and those of every window once frontmost) do not wake this thread. A window that
  // is gone by now only makes the X server answer BadWindow, which this connection swallows.
  void follow_title_of_active_window() {
    Display* display = display_.get();
    const Window active = x11::active_window(display);
    if (active == titled_window_) return;
    if (titled_window_ != None) XSelectInput(display, titled_window_, NoEventMask);
    titled_window_ = active;
    if (titled_window_ != None) XSelectInput(display, titled_window_, PropertyChangeMask);
  }

  void subscribe() {
    auto bus = atspi::connection();
    if (!bus) {
      atspi::note_unavailable(bus.error());
      return;
    }
    for (const auto& s : kSubscriptions) {
      subscription_ids_.push_back(g_dbus_connection_signal_subscribe(
          bus->get(), nullptr, s.interface, s.member, nullptr, s.arg0, G_DBUS_SIGNAL_FLAGS_NONE, &Watch::on_signal, this,
          nullptr));
      GError* error = nullptr;
      GVariant* reply = g_dbus_connection_call_sync(
          bus->get(), "org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
          "RegisterEvent", g_variant_new("(s)", s.registry), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
      if (reply != nullptr) {
        g_variant_unref(reply);
      } else {
        log().debug("AT-SPI RegisterEvent for {} failed: {}", s.registry, error ? error->message : "unknown error");
        if (error != nullptr) g_error_free(error);
      }
    }
    bus_ = std::move(*bus);
  }

  void unsubscribe() {
    if (!bus_) return;
    for (guint id : subscription_ids_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
    subscription_ids_.clear();
    bus_.reset();
  }

  static gboolean on_bus_check(gpointer self) {
    auto* watch = static_cast<Watch*>(self);
    if (!watch->bus_ || g_dbus_connection_is_closed(watch->bus_.get())) {
      watch->unsubscribe();
      watch->subscribe();
    }
    return G_SOURCE_CONTINUE;
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant*,
                        gpointer self) {
    static_cast<Watch*>(self)->changed(member);
  }

  // A burst of events (a focus move sends several) leads to one report once the burst is read.
  void changed(std::string_view what) {
    if (!pending_.empty()) return;
    pending_ = what;
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, &Watch::on_idle, this, nullptr);
    g_source_attach(idle, context_);
    g_source_unref(idle);
  }

  static gboolean on_idle(gpointer self) {
    auto* watch = static_cast<Watch*>(self);
    const std::string what = std::exchange(watch->pending_, {});
    watch->on_change_(what);
    return G_SOURCE_REMOVE;
  }

  DesktopChanged on_change_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  x11::DisplayPtr display_;
  Atom active_window_atom_ = None;
  Atom net_wm_name_atom_ = None;
  Window titled_window_ = None;  // the frontmost window, whose title changes are followed
  GSource* x_source_ = nullptr;
  atspi::ConnectionPtr bus_;
  std::vector<guint> subscription_ids_;
  std::string pending_;
};

}  // namespace

core::Result<std::unique_ptr<DesktopWatch>> watch_desktop(DesktopChanged on_change) {
  auto watch = std::make_unique<Watch>(std::move(on_change));
  if (auto started = watch->start(); !started) return core::fail(started.error());
  return watch;
}

}  // namespace platform
