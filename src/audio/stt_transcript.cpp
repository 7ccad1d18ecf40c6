#include "audio/stt_transcript.h"

#include <algorithm>

#include "audio/speech_chars.h"
#include "audio/token_timing.h"
#include "core/text_utf8.h"

namespace audio::stt {
namespace {

uint64_t to_ms(int64_t centiseconds, uint64_t audio_ms) {
  return std::min(static_cast<uint64_t>(std::max<int64_t>(0, centiseconds)) * 10, audio_ms);
}

}  // namespace

uint64_t audio_length_ms(std::size_t samples) { return (static_cast<uint64_t>(samples) * 1000 + 15'999) / 16'000; }

Transcript collect_transcript(const std::vector<RawSegment>& segments, int end_of_text_id, uint64_t audio_ms) {
  Transcript transcript;
  for (const auto& segment : segments) {
    const bool text_valid = core::is_valid_utf8(segment.text);
    if (text_valid) transcript.text += segment.text;

    const uint64_t seg_start = to_ms(segment.t0, audio_ms);
    const uint64_t seg_end = to_ms(segment.t1, audio_ms);
    std::vector<token_timing::TokenTiming> tokens;
    for (const auto& token : segment.tokens) {
      if (token.id >= end_of_text_id) continue;
      tokens.push_back({
          .bytes = token.text,
          .start_ms = token.t0 < 0 ? seg_start : to_ms(token.t0, audio_ms),
          .end_ms = token.t1 < 0 ? seg_end : to_ms(token.t1, audio_ms),
      });
    }

    auto words = token_timing::timed_words(tokens);
    if (words && !words->empty()) {
      std::ranges::move(*words, std::back_inserter(transcript.words));
      continue;
    }
    // No usable tokens: the segment becomes one word, if its text says anything.
    const std::string_view whole = text_valid ? speech_chars::trim(segment.text) : std::string_view{};
    if (!whole.empty()) {
      transcript.words.push_back({.word = std::string(whole), .start_ms = seg_start, .end_ms = std::max(seg_end, seg_start)});
    }
  }
  transcript.text = std::string(speech_chars::trim(transcript.text));
  return transcript;
}

}  // namespace audio::stt
