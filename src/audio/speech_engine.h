#pragma once
// The two local recognisers behind one face: whisper.cpp's Whisper (any language, fast on a GPU)
// and its Parakeet TDT (European languages, fast on a CPU). Everything after recognition sees
// only the transcript and its timed words, whichever engine made them.
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "audio/stt_transcript.h"
#include "core/result.h"

namespace audio::stt {

enum class SpeechEngineKind { whisper, parakeet };

// "whisper" / "parakeet": the names of settings, variables and logs.
[[nodiscard]] std::string_view engine_name(SpeechEngineKind kind);
[[nodiscard]] std::optional<SpeechEngineKind> engine_from_name(std::string_view name);

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;

  // 16 kHz mono samples to text and timed words, times in ms from the first sample given.
  // Empty input gives "" and no words. One caller at a time.
  [[nodiscard]] virtual core::Result<Transcript> transcribe_timed(std::span<const float> samples) const = 0;

  [[nodiscard]] virtual SpeechEngineKind kind() const = 0;
};

}  // namespace audio::stt
