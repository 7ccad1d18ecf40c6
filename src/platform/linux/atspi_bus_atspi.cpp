/*
 * Opens and keeps this process's connection to the AT-SPI bus, and talks to the bus launcher over
 * the session bus. connection() takes the address from AT_SPI_BUS_ADDRESS or else from the
 * launcher's GetAddress, connects, and caches the result under a mutex, handing each caller a new
 * reference. A failure is remembered and returned as-is for kRetryAfter without a new attempt.
 * Each launcher request, including reading and writing IsEnabled, opens a session connection of
 * its own and closes it after the one call.
 */
#include <chrono>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "core/log.h"
#include "platform/linux/atspi_bus.h"

namespace platform::atspi {
namespace {

using namespace std::chrono_literals;

// Starting the bus launcher and its daemon on first contact takes a moment.
constexpr int kAddressTimeoutMs = 5000;
// Time after a failed open during which connection() repeats the stored error without trying
// again.
constexpr auto kRetryAfter = 5s;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Takes ownership of the error and frees it; a null error gives "unknown error".
std::string take_message(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

// The session bus address without GIO's fallback of autolaunching a bus of its own (which would
// outlive us): the environment, else the user's systemd bus.
core::Result<std::string> session_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return std::string(address);
  }
  // The runtime-directory socket is used only if it exists: /run/user/1000 gives
  // unix:path=/run/user/1000/bus.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    const auto bus = std::filesystem::path(runtime) / "bus";
    std::error_code ec;
    if (std::filesystem::exists(bus, ec)) return "unix:path=" + bus.string();
  }
  return core::fail("no session bus");
}

// Authenticates as a client and performs the bus handshake (MESSAGE_BUS_CONNECTION), so the
// connection gets a unique name and can reach named peers.
core::Result<ConnectionPtr> connect_to(const std::string& address) {
  GError* error = nullptr;
  ConnectionPtr bus(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (!bus) return core::fail(take_message(error));
  return bus;
}

// The bus launcher, which hands out the accessibility bus and owns the desktop-wide switch.
constexpr const char* kLauncher = "org.a11y.Bus";
constexpr const char* kLauncherPath = "/org/a11y/bus";
constexpr const char* kStatus = "org.a11y.Status";

core::Result<ConnectionPtr> session_bus() {
  auto address = session_address();
  if (!address) return core::fail(address.error());
  auto session = connect_to(*address);
  if (!session) return core::fail(fmt::format("the session bus is unreachable: {}", session.error()));
  return session;
}

// One call to the launcher on a connection of its own, closed again at once. The launcher may be
// started by the call (D-Bus activation), hence the long time-out.
core::Result<VariantPtr> call_launcher(const char* interface, const char* method, GVariant* args,
                                       const GVariantType* reply_type) {
  auto session = session_bus();
  if (!session) {
    // args would have been consumed by the call; sinking and then unreffing frees a floating value
    // that is never sent.
    if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
    return core::fail(session.error());
  }
  GError* error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(session->get(), kLauncher, kLauncherPath, interface, method, args,
                                               reply_type, G_DBUS_CALL_FLAGS_NONE, kAddressTimeoutMs, nullptr,
                                               &error));
  // The session connection is closed whether or not a reply came; the reply stays valid because
  // VariantPtr owns it.
  g_dbus_connection_close_sync(session->get(), nullptr, nullptr);
  if (!reply) return core::fail(fmt::format("the AT-SPI bus launcher did not answer: {}", take_message(error)));
  return reply;
}

core::Result<std::string> accessibility_bus_address() {
  if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return std::string(address);
  }
  auto reply = call_launcher(kLauncher, "GetAddress", nullptr, G_VARIANT_TYPE("(s)"));
  if (!reply) return core::fail(fmt::format("the AT-SPI bus is not running: {}", reply.error()));
  const gchar* text = nullptr;
  g_variant_get(reply->get(), "(&s)", &text);
  // A null or empty address counts as the bus not running.
  std::string result = text != nullptr ? text : "";
  if (result.empty()) return core::fail("the AT-SPI bus is not running");
  return result;
}

}  // namespace

core::Result<bool> desktop_accessibility() {
  auto reply = call_launcher("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kStatus, "IsEnabled"),
                             G_VARIANT_TYPE("(v)"));
  if (!reply) return core::fail(reply.error());
  VariantPtr boxed(g_variant_get_child_value(reply->get(), 0));
  VariantPtr value(g_variant_get_variant(boxed.get()));
  // A value of any type other than boolean is reported as an error rather than read.
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return core::fail("IsEnabled is not a boolean");
  return g_variant_get_boolean(value.get()) != FALSE;
}

core::Status set_desktop_accessibility(bool enabled) {
  auto reply = call_launcher("org.freedesktop.DBus.Properties", "Set",
                             g_variant_new("(ssv)", kStatus, "IsEnabled", g_variant_new_boolean(enabled)), nullptr);
  if (!reply) return core::fail(reply.error());
  return {};
}

namespace {

// Shared state behind connection(), guarded by mutex; a non-empty failure means the last attempt
// failed at failed_at.
struct Cache {
  std::mutex mutex;
  ConnectionPtr bus;
  std::chrono::steady_clock::time_point failed_at{};
  std::string failure;
};

Cache& cache() {
  static Cache instance;
  return instance;
}

}  // namespace

core::Result<ConnectionPtr> connection() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  // An open cached connection is reused; a closed one is dropped and a new one opened.
  if (c.bus && !g_dbus_connection_is_closed(c.bus.get())) {
    return ConnectionPtr(G_DBUS_CONNECTION(g_object_ref(c.bus.get())));
  }
  c.bus.reset();
  const auto now = std::chrono::steady_clock::now();
  // Within kRetryAfter of a failure the stored message is returned without contacting anything.
  if (!c.failure.empty() && now - c.failed_at < kRetryAfter) return core::fail(c.failure);
  auto opened = [&]() -> core::Result<ConnectionPtr> {
    auto address = accessibility_bus_address();
    if (!address) return core::fail(address.error());
    auto bus = connect_to(*address);
    if (!bus) return core::fail(fmt::format("the AT-SPI bus is unreachable: {}", bus.error()));
    return bus;
  }();
  if (!opened) {
    c.failure = opened.error();
    c.failed_at = now;
    return core::fail(c.failure);
  }
  // Success clears the stored failure, so a later failure starts a fresh retry window.
  c.failure.clear();
  c.bus = std::move(*opened);
  return ConnectionPtr(G_DBUS_CONNECTION(g_object_ref(c.bus.get())));
}

void note_unavailable(std::string_view reason) {
  static std::once_flag once;
  // call_once logs only the first reason given; every later call does nothing.
  std::call_once(once, [&] {
    core::log::logger("tavro_lib::context").warn(
        "AT-SPI unavailable ({}): context snapshots carry only the window manager's application and window title",
        reason);
  });
}

}  // namespace platform::atspi
