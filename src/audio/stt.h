#pragma once
// Local speech recognition with word timings through Whisper. One recogniser lives from audio
// pipeline start to its end and is used from that one thread; the model weights are shared, and
// every call gets a fresh whisper state, so a call leaves nothing behind.
#include <filesystem>
#include <optional>
#include <span>

#include "audio/model_config.h"
#include "audio/model_downloader.h"
#include "audio/speech_engine.h"
#include "audio/stt_transcript.h"
#include "core/result.h"

namespace audio::stt {

class SpeechToText final : public SpeechEngine {
 public:
  // Loads `model_path`, or the default model when absent (see model_provisioning.h). The path
  // (or its absence) is recorded first, so status questions report on the model in use.
  [[nodiscard]] static core::Result<SpeechToText> create(std::optional<std::filesystem::path> model_path,
                                                         ModelDownloader& downloader = ModelDownloader::global());

  // 16 kHz mono samples to text and timed words. Empty input gives "" and no words.
  [[nodiscard]] core::Result<Transcript> transcribe_timed(std::span<const float> samples) const override;

  [[nodiscard]] SpeechEngineKind kind() const override { return SpeechEngineKind::whisper; }

  [[nodiscard]] bool multilingual() const { return multilingual_; }

 private:
  SpeechToText(WhisperContext context, bool multilingual) : context_(std::move(context)), multilingual_(multilingual) {}

  WhisperContext context_;
  bool multilingual_;
};

}  // namespace audio::stt
