#pragma once
// Loads the model of either engine behind the one recognition face, each from its own managed
// models (or the file its TAVRO_… variable names).
#include <memory>

#include "audio/speech_engine.h"
#include "core/result.h"

namespace audio::stt {

// Blocks for as long as the load takes (seconds for the large models): never on the runtime.
[[nodiscard]] core::Result<std::shared_ptr<const SpeechEngine>> load_speech_engine(SpeechEngineKind kind);

}  // namespace audio::stt
