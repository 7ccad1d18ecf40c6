#include "turn/speech/sound.h"

#include <array>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/log.h"
#include "turn/speech/log.h"

namespace tts {

namespace {

// The freedesktop theme's closest matches: a short high tick to start, a short low blip to stop.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kEventSounds = {{
    {"Tink", "audio-volume-change"},
    {"Pop", "dialog-information"},
}};

// Theme sounds last well under a second; one that plays on past this is cut off.
constexpr std::chrono::seconds kLongestSound{5};

}  // namespace

std::string_view event_sound_for(std::string_view name) {
  for (const auto& [ours, theirs] : kEventSounds) {
    if (ours == name) return theirs;
  }
  return name;
}

void play_sound(std::shared_ptr<platform::SoundPlayer> player, std::string_view name) {
  if (!player) return;
  std::string event(event_sound_for(name));
  try {
    std::thread([player = std::move(player), event = std::move(event)] {
      if (auto played = player->play_event(event, kLongestSound); !played) {
        core::log::logger(kLogTarget).debug("Sound {} not played: {}", event, played.error());
      }
    }).detach();
  } catch (const std::system_error& e) {
    core::log::logger(kLogTarget).debug("Sound {} not played: {}", name, e.what());
  }
}

}  // namespace tts
