#pragma once
// "Tone words": stand-ins for speech that a fake recogniser really hears. Each word is a burst of
// its own pure tone; the recogniser reports every run of one tone as that word over the 10 ms
// blocks the run fills, counted from the first sample it is given. Audio cut inside a word is
// therefore heard as a shorter word, as a real recogniser hears the start of one.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "audio/pause_cutter.h"
#include "audio/stt_transcript.h"
#include "turn/text/append_speech.h"

namespace audio {
// Failures show words, not bytes.
inline void PrintTo(const TimedWord& word, std::ostream* out) {
  *out << '"' << word.word << "\" " << word.start_ms << "-" << word.end_ms << " ms";
}
}  // namespace audio

namespace tone_words {

inline constexpr std::size_t kBlock = 160;

struct Voice {
  std::string_view word;
  int hertz;  // a multiple of 100: whole periods in a block, so blocks of one tone see none of another
};
inline constexpr Voice kVoices[] = {{"alpha", 400}, {"bravo", 600},   {"charlie", 800}, {"delta", 1000},
                                    {"echo", 1200}, {"foxtrot", 1400}, {"你", 1600},    {"好", 1800}};

// A word, or silence when `word` is empty. Word edges must fall on 10 ms boundaries.
struct Sound {
  std::string_view word;
  uint64_t ms;
};

inline const Voice* voice(std::string_view word) {
  for (const auto& v : kVoices) {
    if (v.word == word) return &v;
  }
  return nullptr;
}

// Silence is faint noise, well under the pipeline's quiet level.
inline std::vector<int16_t> render(std::span<const Sound> script) {
  std::vector<int16_t> samples;
  uint32_t noise = 12345;
  for (const auto& sound : script) {
    const Voice* v = voice(sound.word);
    for (uint64_t i = 0; i < sound.ms * 16; ++i) {
      const std::size_t n = samples.size();
      if (v != nullptr) {
        samples.push_back(static_cast<int16_t>(6000 * std::sin(2 * std::numbers::pi * v->hertz * n / 16000.0)));
      } else {
        noise = noise * 1664525u + 1013904223u;
        samples.push_back(static_cast<int16_t>(static_cast<int>(noise >> 26) - 32));
      }
    }
  }
  return samples;
}

// The words of the script on its timeline.
inline std::vector<audio::TimedWord> spoken(std::span<const Sound> script) {
  std::vector<audio::TimedWord> words;
  uint64_t at = 0;
  for (const auto& sound : script) {
    if (!sound.word.empty()) words.push_back({std::string(sound.word), at, at + sound.ms});
    at += sound.ms;
  }
  return words;
}

inline std::vector<float> to_float(std::span<const int16_t> samples) {
  std::vector<float> out;
  for (int16_t s : samples) out.push_back(s / 32767.0f);
  return out;
}

// The fake recogniser.
inline audio::stt::Transcript hear(std::span<const float> samples) {
  audio::stt::Transcript transcript;
  const Voice* previous = nullptr;
  for (std::size_t block = 0; (block + 1) * kBlock <= samples.size(); ++block) {
    const Voice* loudest = nullptr;
    double loudest_power = 10.0;  // a tone at a tenth of the rendered level is still heard
    for (const auto& v : kVoices) {
      // Goertzel: the power of one frequency in the block.
      const double coefficient = 2 * std::cos(2 * std::numbers::pi * v.hertz / 16000.0);
      double s1 = 0, s2 = 0;
      for (float x : samples.subspan(block * kBlock, kBlock)) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
      if (power > loudest_power) {
        loudest = &v;
        loudest_power = power;
      }
    }
    const uint64_t ms = block * 10;
    if (loudest != nullptr && loudest == previous) {
      transcript.words.back().end_ms = ms + 10;
    } else if (loudest != nullptr) {
      transcript.words.push_back({std::string(loudest->word), ms, ms + 10});
    }
    previous = loudest;
  }
  for (const auto& word : transcript.words) text::append_speech(transcript.text, word.word);
  return transcript;
}

// The cuts a PauseCutter makes in `audio`, fed as the microphone feeds it: in 512-sample frames.
inline std::vector<audio::PieceCut> cuts_by_level(const std::vector<int16_t>& audio, std::size_t limit) {
  audio::PauseCutter cutter(limit);
  std::vector<audio::PieceCut> cuts;
  for (std::size_t fed = 0; fed < audio.size();) {
    fed = std::min(audio.size(), fed + 512);
    while (auto cut = cutter.next_cut(std::span(audio).first(fed))) cuts.push_back(*cut);
  }
  return cuts;
}

}  // namespace tone_words
