#pragma once
// Which installed espeak-ng voice the assistant speaks with: English voices that sound most
// natural first, decided once per process and reused by every utterance.
#include <array>
#include <string>
#include <string_view>

namespace tts {

// Names as `espeak-ng -v` takes them (the Language column of `espeak-ng --voices`).
inline constexpr std::array<std::string_view, 6> kPreferredVoices = {
    "en-us", "en-gb-x-rp", "en-gb", "en-gb-scotland", "en-us-nyc", "en-029"};
// Used when no preferred voice is listed; espeak-ng then reports the problem itself.
inline constexpr std::string_view kDefaultVoice = "en-us";

struct VoiceChoice {
  std::string name;
  bool is_default = false;  // nothing preferred was listed
};

// Picks from the output of `espeak-ng --voices`: a header line, then one voice per line with
// whitespace-separated columns (priority, language, age/gender, name, file, other languages).
// MBROLA voices ("mb/..." files) are passed over: they fail without the separate MBROLA data.
[[nodiscard]] VoiceChoice choose_voice(std::string_view voices_listing);

// The voice for this process: lists the installed voices on first use (a failure to run counts
// as an empty list), logs "TTS voice selected: {name}" and keeps the answer. Thread-safe; the
// first call blocks while espeak-ng runs.
[[nodiscard]] const std::string& best_voice();

}  // namespace tts
