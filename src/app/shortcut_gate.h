#pragma once
// Debounce of the Ctrl+G shortcut: one turn per physical press, however long the key is held,
// and presses closer than 500 ms to the last accepted one are dropped.
#include <chrono>
#include <mutex>
#include <optional>

#include "platform/shell.h"

namespace app {

class ShortcutGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDebounce{500};

  // True when this event should act (an accepted press); releases never act.
  bool accept(platform::KeyState key, Clock::time_point now);

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> last_accepted_;
  bool key_held_ = false;
};

}  // namespace app
