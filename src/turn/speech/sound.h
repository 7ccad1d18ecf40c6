#pragma once
// The two short event sounds of a turn: "Tink" when a turn starts, "Pop" when it is stopped.
#include <memory>
#include <string_view>

#include "platform/sound.h"

namespace tts {

// The sound theme's event id for one of our sound names; any other name is taken as an event id
// of the theme itself.
[[nodiscard]] std::string_view event_sound_for(std::string_view name);

// Plays the sound on a thread of its own and returns at once; the outcome is only logged at
// debug level.
void play_sound(std::shared_ptr<platform::SoundPlayer> player, std::string_view name);

}  // namespace tts
