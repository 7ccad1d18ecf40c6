#pragma once
// Local speech recognition with word timings through whisper.cpp's Parakeet TDT engine
// (libparakeet): European languages, several times faster than Whisper on a CPU. Used like the
// Whisper recogniser: one lives as long as the audio pipeline, one caller at a time, a fresh
// parakeet state per call.
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "audio/model_downloader.h"
#include "audio/speech_engine.h"
#include "audio/stt_transcript.h"
#include "core/result.h"

struct parakeet_context;

namespace audio::stt {

class ParakeetSpeechToText final : public SpeechEngine {
 public:
  // Loads `model_path`, or the default Parakeet model when absent (TAVRO_PARAKEET_MODEL, else
  // the managed parakeet-tdt-0.6b-v3-f16.bin; see model_provisioning.h with the Parakeet
  // downloader). The path (or its absence) is recorded first, so status questions report on
  // the model in use. Then runs one short transcription: the library's first call on a model
  // costs seconds, and that is paid here rather than in the user's first turn.
  [[nodiscard]] static core::Result<std::unique_ptr<ParakeetSpeechToText>> create(
      std::optional<std::filesystem::path> model_path,
      ModelDownloader& downloader = ModelDownloader::for_engine(SpeechEngineKind::parakeet));

  // 16 kHz mono samples to text and timed words, times in ms from the first sample. Words
  // start at the tokens the model marks as word starts. Empty input gives "" and no words.
  [[nodiscard]] core::Result<Transcript> transcribe_timed(std::span<const float> samples) const override;

  [[nodiscard]] SpeechEngineKind kind() const override { return SpeechEngineKind::parakeet; }

 private:
  explicit ParakeetSpeechToText(std::shared_ptr<parakeet_context> context) : context_(std::move(context)) {}

  std::shared_ptr<parakeet_context> context_;
};

}  // namespace audio::stt
