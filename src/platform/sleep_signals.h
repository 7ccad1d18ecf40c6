#pragma once
// When the machine is about to sleep and when it has woken: logind announces both with its
// PrepareForSleep signal on the system bus (true before sleeping, false after waking).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace platform {

struct SleepSignalOptions {
  // A D-Bus address ("unix:path=..."); nothing means the system bus (DBUS_SYSTEM_BUS_ADDRESS,
  // else its usual socket). Tests point it at a private bus.
  std::optional<std::string> bus_address{};
};

// Listening ends when the watch goes: its loop is stopped and its thread joined.
class SleepSignalWatch {
 public:
  virtual ~SleepSignalWatch() = default;
};

// Connects and subscribes on a thread of its own ("tavro-sleep-wake"), which then calls
// `on_signal` with true before each sleep and false after each wake. Returns once the
// subscription is in place; fails when the thread cannot start or the bus cannot be reached
// (containers often have no system bus).
[[nodiscard]] core::Result<std::unique_ptr<SleepSignalWatch>> watch_sleep_signals(
    std::function<void(bool going_to_sleep)> on_signal, SleepSignalOptions options = {});

}  // namespace platform
