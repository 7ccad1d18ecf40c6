// What the recogniser makes of silence and breathing never reaches routing; short requests in
// Chinese do.
#include <gtest/gtest.h>

#include "app/loop/transcript_filters.h"

namespace {

enum class Verdict { Request, Filler, Noise };

Verdict judge(std::string_view text) {
  if (app::is_noise(text)) return Verdict::Noise;
  if (app::is_filler(text)) return Verdict::Filler;
  return Verdict::Request;
}

}  // namespace

TEST(TranscriptFilters, NoiseFillerAndRealRequests) {
  struct Case {
    const char* text;
    Verdict expected;
  };
  const Case cases[] = {
      {"...", Verdict::Noise},
      {" ?! ", Verdict::Noise},
      {"42", Verdict::Noise},
      {"1, 2, 3.", Verdict::Noise},
      {"", Verdict::Noise},
      {"Thanks for watching!", Verdict::Filler},
      {"  Thank   YOU  ", Verdict::Filler},
      {"you", Verdict::Filler},
      {"Bye.", Verdict::Filler},
      {"Mm hmm", Verdict::Filler},
      {"ok", Verdict::Filler},           // also too short
      {"a1", Verdict::Filler},           // one letter among digits
      {"la la la", Verdict::Filler},     // the same syllable three times
      {"Go, go, GO!", Verdict::Filler},  // equal once punctuation and case are gone
      {"你好", Verdict::Request},          // two ideographs are a request
      {"好", Verdict::Request},
      {"go go", Verdict::Request},  // twice is not a stutter
      {"Thank you for fixing the chart", Verdict::Request},
      {"no no no no", Verdict::Filler},
      {"Note that the build failed.", Verdict::Request},
      {"fix it", Verdict::Request},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge(c.text), c.expected) << '"' << c.text << '"';
  }
}
