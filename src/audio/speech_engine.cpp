#include "audio/speech_engine.h"

namespace audio::stt {

std::string_view engine_name(SpeechEngineKind kind) {
  switch (kind) {
    case SpeechEngineKind::whisper: return "whisper";
    case SpeechEngineKind::parakeet: return "parakeet";
  }
  return "whisper";
}

std::optional<SpeechEngineKind> engine_from_name(std::string_view name) {
  for (const auto kind : {SpeechEngineKind::whisper, SpeechEngineKind::parakeet}) {
    if (engine_name(kind) == name) return kind;
  }
  return std::nullopt;
}

}  // namespace audio::stt
