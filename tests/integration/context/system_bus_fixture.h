#pragma once
// A private message bus standing in for the system bus (containers have none, and a test must
// never reach the machine's), and a stand-in for logind on it that announces sleep and wake with
// PrepareForSleep as logind does: from the owner of the name "org.freedesktop.login1".
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gio/gio.h>

#include "platform/process.h"

namespace bus_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PrivateBus {
 public:
  // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the directory, so
  // the buffer must be writable and is read back as the folder path afterwards.
  PrivateBus() {
    std::string pattern = (fs::temp_directory_path() / "tavro-bus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    const fs::path socket = folder_ / "bus";
    std::ofstream(folder_ / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>custom</type>
  <listen>unix:path=)" << socket.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    platform::ProcessSpec daemon;
    daemon.program = "dbus-daemon";
    // With --nofork the spawned child is the daemon itself, so the kill in the destructor stops
    // the bus rather than a parent that already exited.
    daemon.args = {"--config-file=" + (folder_ / "bus.conf").string(), "--nofork", "--nopidfile", "--nosyslog"};
    auto started = platform::spawn(daemon);
    if (!started) throw std::runtime_error(started.error());
    daemon_ = *started;
    // Polls up to 500 times at 10 ms, about five seconds, for the socket file to appear;
    // connecting before it exists would fail.
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(10ms);
    if (!fs::exists(socket)) throw std::runtime_error("dbus-daemon did not start listening");
    address_ = "unix:path=" + socket.string();
  }
  ~PrivateBus() {
    // A destructor runs only after the constructor completed, so daemon_ is set whenever this line
    // is reached.
    daemon_->kill_and_wait();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  fs::path folder_;
  std::shared_ptr<platform::ChildProcess> daemon_;
  std::string address_;
};

// One client of the bus; `as_logind` makes it the owner of logind's name first.
class LogindStandIn {
 public:
  LogindStandIn(const std::string& address, bool as_logind) {
    GError* error = nullptr;
    // Authenticates as a client and performs the message-bus handshake, which gives the connection
    // a unique name so it can send signals and request names.
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) throw std::runtime_error(take(error));
    if (!as_logind) return;
    // DO_NOT_QUEUE makes the request fail at once instead of waiting if another connection already
    // owns the name; any reply other than PRIMARY_OWNER throws.
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.login1", 4u /* DO_NOT_QUEUE */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) throw std::runtime_error(take(error));
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != 1 /* PRIMARY_OWNER */) throw std::runtime_error("could not own org.freedesktop.login1");
  }
  ~LogindStandIn() {
    // Closes the connection before dropping the reference; on a private bus this also releases the
    // logind name for the next test.
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  LogindStandIn(const LogindStandIn&) = delete;
  LogindStandIn& operator=(const LogindStandIn&) = delete;

  // Sent and flushed when this returns.
  void prepare_for_sleep(bool going_to_sleep) {
    GError* error = nullptr;
    // A null destination broadcasts the signal to every subscriber; the || short-circuits, so the
    // flush is skipped when emitting fails, and either failure leaves its message in error.
    if (!g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                       "PrepareForSleep", g_variant_new("(b)", going_to_sleep), &error) ||
        !g_dbus_connection_flush_sync(connection_, nullptr, &error)) {
      throw std::runtime_error(take(error));
    }
  }

 private:
  // Turns a GError into its message and frees it; a null error gives a fixed fallback text instead
  // of a crash.
  static std::string take(GError* error) {
    std::string message = error != nullptr ? error->message : "unknown D-Bus error";
    if (error != nullptr) g_error_free(error);
    return message;
  }
  GDBusConnection* connection_ = nullptr;
};

}  // namespace bus_test
