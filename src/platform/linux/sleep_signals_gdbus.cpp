/*
 * Reports logind's PrepareForSleep signal to a callback from a thread of its own: true as the
 * system goes to sleep, false once it wakes. start() makes a private main context and loop, spawns
 * the thread, and blocks on a promise until run() has connected, subscribed and confirmed the
 * subscription, or failed. run() then spins the loop, which dispatches each signal to
 * on_prepare_for_sleep with the thread's Listener. The destructor queues a quit on that context
 * and joins the thread, and only then releases the loop and context; run() tears down the
 * connection itself on the way out.
 */
#include "platform/sleep_signals.h"

#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <gio/gio.h>

#include "core/log.h"
#include "core/thread_name.h"

namespace platform {
namespace {

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kManagerInterface[] = "org.freedesktop.login1.Manager";
constexpr char kManagerPath[] = "/org/freedesktop/login1";

spdlog::logger& log() { return core::log::logger("tavro_lib::sleep_wake"); }

// Copies the message into the string before freeing the error, so callers can hand a GError
// straight in; a null error yields "unknown error".
std::string take_message(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

// Everything the listening thread owns; it lives on that thread's stack.
struct Listener {
  std::function<void(bool)> on_signal;
  SleepSignalOptions options;
};

// Anything but a single boolean is ignored. `data` is the Listener held by the run thread, and it
// stays valid because the subscription is removed before run() returns.
void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                          gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean going_to_sleep = FALSE;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  static_cast<Listener*>(data)->on_signal(going_to_sleep != FALSE);
}

core::Result<GDBusConnection*> connect(const SleepSignalOptions& options) {
  GError* error = nullptr;
  // An explicit bus_address takes the place of the system bus lookup; either way the string is
  // newly allocated and g_free releases it once the connection attempt is over.
  gchar* address = options.bus_address ? g_strdup(options.bus_address->c_str())
                                       : g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (address == nullptr) return core::fail(fmt::format("No system bus: {}", take_message(error)));
  // A connection of our own rather than the process-wide shared one: its signals are dispatched
  // in this thread's context, and closing it touches nobody else.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (connection == nullptr) return core::fail(fmt::format("Cannot connect to the system bus: {}", take_message(error)));
  return connection;
}

// The subscription's match rule goes out asynchronously; a call answered after it means the
// bus has it in place, so no signal sent after start-up returns can slip past.
core::Status confirm_subscription(GDBusConnection* connection) {
  GError* error = nullptr;
  // Bounded at 5000 ms so a stalled bus cannot hold start() forever.
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kLogind),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return {};
  }
  // Nobody owns logind's name (yet): the subscription stands and follows the name once owned.
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    g_error_free(error);
    return {};
  }
  return core::fail(fmt::format("The system bus did not answer: {}", take_message(error)));
}

class GdbusSleepWatch final : public SleepSignalWatch {
 public:
  ~GdbusSleepWatch() override {
    if (context_ != nullptr) {
      // An idle source rather than g_main_loop_quit() from here: a quit that came before the
      // loop started running would be forgotten and the loop would run on.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_,
          nullptr);
      g_source_attach(quit, context_);
      g_source_unref(quit);
    }
    // Joined before the unrefs below: until run() returns, the thread still uses context_ and
    // loop_.
    if (thread_.joinable()) thread_.join();
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (context_ != nullptr) g_main_context_unref(context_);
  }

  core::Status start(std::function<void(bool)> on_signal, SleepSignalOptions options) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // Every path through run() sets this promise exactly once; start() returns whatever it
    // carries.
    std::promise<core::Status> report;
    auto reported = report.get_future();
    try {
      // The promise and the Listener move into the lambda the thread holds for its whole run, and
      // run() works on them by reference.
      thread_ = std::thread([this, report = std::move(report), listener = Listener{std::move(on_signal), std::move(options)}]() mutable {
        run(listener, report);
      });
    } catch (const std::system_error& e) {
      return core::fail(fmt::format("Failed to spawn sleep/wake thread: {}", e.what()));
    }
    try {
      // A future_error here means the promise went away without a value.
      return reported.get();
    } catch (const std::future_error& e) {
      return core::fail(fmt::format("Sleep/wake thread failed to start: {}", e.what()));
    }
  }

 private:
  void run(Listener& listener, std::promise<core::Status>& report) {
    core::name_this_thread("tavro-sleep-wake");
    // Made thread-default before connecting and subscribing, so the connection's signal callbacks
    // are dispatched into this context, the one loop_ runs.
    g_main_context_push_thread_default(context_);
    auto connected = connect(listener.options);
    if (!connected) {
      report.set_value(core::fail(connected.error()));
      // Popped on the early return too, so the context is never left pushed on a finished thread.
      g_main_context_pop_thread_default(context_);
      return;
    }
    GDBusConnection* connection = *connected;
    const guint subscription =
        g_dbus_connection_signal_subscribe(connection, kLogind, kManagerInterface, "PrepareForSleep", kManagerPath,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, &listener, nullptr);
    if (auto confirmed = confirm_subscription(connection); !confirmed) {
      // On failure the loop never runs, but the code after this branch still unsubscribes and
      // closes the connection.
      report.set_value(core::fail(confirmed.error()));
    } else {
      log().info("Registered for logind sleep/wake notifications (PrepareForSleep)");
      // Reported before the loop starts, so start() can return, and the watch be destroyed, while
      // the loop is not running yet.
      report.set_value({});
      g_main_loop_run(loop_);
      log().info("Sleep/wake run loop exited");
    }
    // Unsubscribing first guarantees no callback can reach `listener` once run() has returned.
    g_dbus_connection_signal_unsubscribe(connection, subscription);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_main_context_pop_thread_default(context_);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace

core::Result<std::unique_ptr<SleepSignalWatch>> watch_sleep_signals(std::function<void(bool)> on_signal,
                                                                   SleepSignalOptions options) {
  auto watch = std::make_unique<GdbusSleepWatch>();
  if (auto started = watch->start(std::move(on_signal), std::move(options)); !started) {
    return core::fail(started.error());
  }
  return std::unique_ptr<SleepSignalWatch>(std::move(watch));
}

}  // namespace platform
