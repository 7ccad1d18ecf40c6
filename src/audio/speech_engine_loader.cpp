#include "audio/speech_engine_loader.h"

#include "audio/model_config.h"
#include "audio/model_downloader.h"
#include "audio/parakeet_stt.h"
#include "audio/stt.h"

namespace audio::stt {

core::Result<std::shared_ptr<const SpeechEngine>> load_speech_engine(SpeechEngineKind kind) {
  ModelDownloader& downloader = ModelDownloader::for_engine(kind);
  const auto custom_model = model_override_from_env(kind);
  if (kind == SpeechEngineKind::parakeet) {
    auto parakeet = ParakeetSpeechToText::create(custom_model, downloader);
    if (!parakeet) return core::fail(parakeet.error());
    return std::shared_ptr<const SpeechEngine>(std::move(*parakeet));
  }
  auto whisper = SpeechToText::create(custom_model, downloader);
  if (!whisper) return core::fail(whisper.error());
  return std::shared_ptr<const SpeechEngine>(std::make_shared<SpeechToText>(std::move(*whisper)));
}

}  // namespace audio::stt
