/*
 * Resolves the voice, preferring a configured one over the installed-voice lookup, and stops
 * speech by signalling only the processes this engine started.
 */
#include "turn/speech/engine.h"

#include <csignal>

#include "core/log.h"
#include "turn/speech/log.h"
#include "turn/speech/voice.h"

namespace tts {

boost::asio::awaitable<std::string> TtsEngine::voice() const {
  if (!settings_.voice.empty()) co_return settings_.voice;
  co_return co_await voice_lookup().voice();
}

void TtsEngine::stop() {
  core::log::logger(kLogTarget).info("TTS: interrupted");
  processes_.signal_all(SIGTERM);
}

}  // namespace tts
