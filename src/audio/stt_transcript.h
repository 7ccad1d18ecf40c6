#pragma once
// From whisper's segments and tokens to the transcript and its timed words. Kept apart from the
// whisper calls so the walk can be fed hand-built segments.
#include <cstdint>
#include <string>
#include <vector>

#include "audio/timed_word.h"

namespace audio::stt {

// Times are whisper's: 10 ms units, negative when whisper has none for a token.
struct RawToken {
  int id = 0;
  std::string text;  // the token's bytes
  int64_t t0 = -1;
  int64_t t1 = -1;
};

struct RawSegment {
  std::string text;  // the segment's bytes
  int64_t t0 = 0;
  int64_t t1 = 0;
  std::vector<RawToken> tokens;
};

struct Transcript {
  std::string text;  // trimmed
  std::vector<TimedWord> words;
};

// Text tokens are those below the end-of-text id; the rest are whisper's control tokens. Every
// time is clamped to `audio_ms`: whisper can place timestamps past the end of the audio, and a
// word that ends after the turn did would point the later stages at frames that do not exist.
[[nodiscard]] Transcript collect_transcript(const std::vector<RawSegment>& segments, int end_of_text_id,
                                            uint64_t audio_ms);

// The length of `samples` 16 kHz samples in milliseconds, rounded up.
[[nodiscard]] uint64_t audio_length_ms(std::size_t samples);

}  // namespace audio::stt
