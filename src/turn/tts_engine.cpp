/*
 * Uses the configured voice, or best_voice() when none is set, and stops speech by sending SIGTERM
 * through processes_.
 */
#include "turn/tts_engine.h"

#include <csignal>

#include "core/log.h"
#include "turn/tts_log.h"
#include "turn/tts_voice.h"

namespace tts {

std::string TtsEngine::voice() const { return settings_.voice.empty() ? best_voice() : settings_.voice; }

void TtsEngine::stop() {
  core::log::logger(kLogTarget).info("TTS: interrupted");
  processes_.signal_all(SIGTERM);
}

}  // namespace tts
