// The walk from whisper's segments and tokens to text and timed words, fed hand-built segments:
// the 10 ms units, tokens without times, control tokens, the segment-wide fallback, invalid
// UTF-8 and times past the end of the audio.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/stt_transcript.h"

namespace {

using audio::TimedWord;
using audio::stt::RawSegment;
using audio::stt::RawToken;
using audio::stt::collect_transcript;

constexpr int kEot = 50256;
constexpr int kBeg = 50363;  // a timestamp token: above end-of-text, never text

struct Case {
  std::string name;
  std::vector<RawSegment> segments;
  uint64_t audio_ms;
  std::string text;
  std::vector<TimedWord> words;
};

TEST(CollectTranscript, WalksSegmentsIntoTextAndWords) {
  const std::vector<Case> cases = {
      {"times are whisper's 10 ms units; control tokens are skipped",
       {{" Hello, world.", 0, 120,
         {{kBeg, "[_BEG_]", 0, 0}, {1, " Hello", 0, 40}, {2, ",", 40, 48}, {3, " world", 50, 90}, {4, ".", 90, 95},
          {kEot, "[_EOT_]", 95, 120}}}},
       5'000,
       "Hello, world.",
       {{"Hello,", 0, 480}, {"world.", 500, 950}}},
      {"a token without times takes its segment's start and end",
       {{" Yes no", 100, 300, {{1, " Yes", -1, 150}, {2, " no", 200, -1}}}},
       5'000,
       "Yes no",
       {{"Yes", 1000, 1500}, {"no", 2000, 3000}}},
      {"segment texts join without a separator, the whole is trimmed",
       {{" One.", 0, 100, {{1, " One", 0, 50}, {2, ".", 50, 100}}}, {" Two.  ", 100, 200, {{1, " Two", 100, 150}, {2, ".", 150, 200}}}},
       5'000,
       "One. Two.",
       {{"One.", 0, 1000}, {"Two.", 1000, 2000}}},
      {"a segment without text tokens becomes one word of its trimmed text",
       {{"  (music)  ", 100, 300, {{kBeg, "[_BEG_]", 100, 100}}}},
       5'000,
       "(music)",
       {{"(music)", 1000, 3000}}},
      {"the segment-wide word never ends before it starts",
       {{" uh", 300, 200, {}}},
       5'000,
       "uh",
       {{"uh", 3000, 3000}}},
      {"a blank segment without tokens gives no word",
       {{"   ", 0, 100, {}}},
       5'000,
       "",
       {}},
      {"tokens that do not form UTF-8 fall back to the segment text",
       {{" café", 0, 100, {{1, " caf\xC3", 0, 100}}}},
       5'000,
       "café",
       {{"café", 0, 1000}}},
      {"segment text that is not UTF-8 is left out, its tokens still give words",
       {{" ok \xFF", 0, 100, {{1, " ok", 0, 100}}}, {" next", 100, 200, {{1, " next", 100, 200}}}},
       5'000,
       "next",
       {{"ok", 0, 1000}, {"next", 1000, 2000}}},
      {"negative segment times count from zero",
       {{" hi", -5, -1, {{1, " hi", -1, -1}}}},
       5'000,
       "hi",
       {{"hi", 0, 0}}},
      {"times past the end of the audio are clamped to its length",
       {{" late words", 80, 3000, {{1, " late", 80, 2000}, {2, " words", 2500, 3000}}}},
       1'250,
       "late words",
       {{"late", 800, 1250}, {"words", 1250, 1250}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transcript = collect_transcript(c.segments, kEot, c.audio_ms);
    EXPECT_EQ(transcript.text, c.text);
    EXPECT_EQ(transcript.words, c.words);
  }
}

TEST(AudioLength, RoundsUpToWholeMilliseconds) {
  EXPECT_EQ(audio::stt::audio_length_ms(0), 0u);
  EXPECT_EQ(audio::stt::audio_length_ms(1), 1u);
  EXPECT_EQ(audio::stt::audio_length_ms(16'000), 1'000u);
  EXPECT_EQ(audio::stt::audio_length_ms(4'800'000), 300'000u);
}

}  // namespace
