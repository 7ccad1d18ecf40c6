#pragma once
// One utterance: an espeak-ng process that speaks a text and can be cut short from three sides
// (a wake of the speech notifier, a bump of the generation counter, a signal to the process) or
// by the engine's utterance cap.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "turn/speech/control.h"

namespace tts {

// Speaks `text` with `voice` and returns when it was spoken, interrupted, cut off by the cap, or
// could not start; every outcome is logged, none is an error to the caller. `speech` must
// outlive the call. `since` is the generation the caller's decision to speak was made under
// (read before its own stop checks); by default the generation at the call. A silence after
// that point ends the utterance, however the two interleave.
boost::asio::awaitable<void> run_say_interruptible(std::string text, std::string voice, SpeechControl& speech,
                                                   std::optional<std::uint64_t> since = std::nullopt);

}  // namespace tts
