#pragma once
// Short event sounds from the desktop's sound theme (the freedesktop naming: "bell",
// "dialog-information", ...), played through whatever sound server the session has.
#include <chrono>
#include <memory>
#include <string_view>

#include "core/result.h"

namespace platform {

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;

  // Plays the theme's sound for `event_id` and returns once it has finished, could not be played,
  // or `limit` has passed (the sound is then cut off). Blocks: callers run it on a thread of their
  // own. Safe to call from several threads at once.
  virtual core::Status play_event(std::string_view event_id, std::chrono::milliseconds limit) = 0;
};

// The session's sound server through libcanberra.
[[nodiscard]] std::shared_ptr<SoundPlayer> create_sound_player();

}  // namespace platform
