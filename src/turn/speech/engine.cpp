#include "turn/speech/engine.h"

#include <csignal>

#include "core/log.h"
#include "turn/speech/log.h"
#include "turn/speech/voice.h"

namespace tts {

std::string TtsEngine::voice() const { return settings_.voice.empty() ? best_voice() : settings_.voice; }

void TtsEngine::stop() {
  core::log::logger(kLogTarget).info("TTS: interrupted");
  processes_.signal_all(SIGTERM);
}

}  // namespace tts
