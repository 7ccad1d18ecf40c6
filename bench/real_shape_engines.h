#pragma once
// The two recognisers on models of the real shapes with random weights (their cost depends on
// the shape, not the weights): Whisper large-v3-turbo and Parakeet TDT 0.6B v3, both f16,
// generated once into the build folder. For benchmarks that compile in TAVRO_SOURCE_DIR and
// TAVRO_BINARY_DIR.
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "audio/model_downloader.h"
#include "audio/parakeet_stt.h"
#include "audio/stt.h"
#include "support/parakeet_test_model.h"
#include "support/whisper_test_model.h"

namespace bench {

inline const std::filesystem::path& whisper_model() {
  static const std::filesystem::path path = tavro_test::whisper_large_v3_turbo_model();
  return path;
}

inline const std::filesystem::path& parakeet_model() {
  static const std::filesystem::path path = tavro_test::parakeet_test_model("0.6b");
  return path;
}

// Each engine's downloader only records the explicit path here; nothing is fetched.
inline audio::stt::ModelDownloader& downloader(audio::stt::SpeechEngineKind engine) {
  static audio::stt::ModelDownloader whisper("http://127.0.0.1:9/unused/ggml-large-v3-turbo.bin");
  static audio::stt::ModelDownloader parakeet("http://127.0.0.1:9/unused/parakeet-tdt-0.6b-v3-f16.bin",
                                              audio::stt::SpeechEngineKind::parakeet);
  return engine == audio::stt::SpeechEngineKind::parakeet ? parakeet : whisper;
}

// A fresh recogniser through create(); throws std::runtime_error with its message.
inline std::unique_ptr<audio::stt::SpeechEngine> create(audio::stt::SpeechEngineKind engine) {
  if (engine == audio::stt::SpeechEngineKind::parakeet) {
    auto created = audio::stt::ParakeetSpeechToText::create(parakeet_model(), downloader(engine));
    if (!created) throw std::runtime_error(created.error());
    return std::move(*created);
  }
  auto created = audio::stt::SpeechToText::create(whisper_model(), downloader(engine));
  if (!created) throw std::runtime_error(created.error());
  return std::make_unique<audio::stt::SpeechToText>(std::move(*created));
}

// Loaded once, on first use, and kept for the transcription runs.
inline audio::stt::SpeechEngine& engine(audio::stt::SpeechEngineKind kind) {
  static std::unique_ptr<audio::stt::SpeechEngine> whisper;
  static std::unique_ptr<audio::stt::SpeechEngine> parakeet;
  auto& loaded = kind == audio::stt::SpeechEngineKind::parakeet ? parakeet : whisper;
  if (!loaded) loaded = create(kind);
  return *loaded;
}

}  // namespace bench
