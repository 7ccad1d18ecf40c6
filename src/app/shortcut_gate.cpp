#include "app/shortcut_gate.h"

namespace app {

bool ShortcutGate::accept(platform::KeyState key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (key == platform::KeyState::Released) {
    key_held_ = false;
    return false;
  }
  if (key_held_) return false;  // auto-repeat of a held key
  key_held_ = true;
  if (last_accepted_ && now - *last_accepted_ < kDebounce) return false;
  last_accepted_ = now;
  return true;
}

}  // namespace app
