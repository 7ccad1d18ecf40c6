// Where a turn's audio is cut into pieces.
#include <gtest/gtest.h>

#include "audio/pause_cutter.h"
#include "tone_words.h"

namespace {

struct Expected {
  uint64_t from_ms;  // the cut lies in [from_ms, to_ms]
  uint64_t to_ms;
  bool in_pause;
};

}  // namespace

TEST(PauseCutter, CutsInPausesOnceAPieceIsLongEnoughElseAtTheQuietestMomentBeforeTheLimit) {
  using tone_words::Sound;
  struct Case {
    const char* name;
    std::vector<Sound> script;
    double limit_seconds;
    std::vector<Expected> cuts;
  };
  // Only one gap falls in each piece's latter half.
  std::vector<Sound> spaced_by_short_gaps;
  for (std::string_view word : {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"}) {
    spaced_by_short_gaps.push_back({word, 1400});
    spaced_by_short_gaps.push_back({"", 100});
  }
  std::vector<Sound> pause_every_five_seconds;
  for (int i = 0; i < 6; ++i) {
    pause_every_five_seconds.push_back({"alpha", 4600});
    pause_every_five_seconds.push_back({"", 400});
  }
  const Case cases[] = {
      {"in the middle of a pause", {{"alpha", 3000}, {"", 400}, {"bravo", 3000}}, 10, {{3120, 3120, true}}},
      {"a pause in the first two seconds is passed over",
       {{"alpha", 1000}, {"", 400}, {"bravo", 1500}, {"", 300}, {"charlie", 1000}},
       10,
       {{3020, 3020, true}}},
      // The gaps between words are too short for pauses, but they are the quietest moments.
      {"no pause: in a gap of the piece's latter half", spaced_by_short_gaps, 4, {{2910, 2990, false}, {5910, 5990, false}}},
      {"one unbroken sound: at the limit", {{"alpha", 5000}}, 2, {{1990, 1990, false}, {3980, 3980, false}}},
      {"silence: at the shortest piece", {{"", 5000}}, 10, {{2000, 2000, true}, {4000, 4000, true}}},
      // Whisper pays for 30 s whatever it hears: its pieces end only in pauses near the limit.
      {"a long limit: only a pause within 8 s of it", pause_every_five_seconds, 28, {{24720, 24720, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cuts = tone_words::cuts_by_level(tone_words::render(c.script), static_cast<std::size_t>(c.limit_seconds * 16000));
    ASSERT_EQ(cuts.size(), c.cuts.size());
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      EXPECT_GE(cuts[i].at, c.cuts[i].from_ms * 16) << i;
      EXPECT_LE(cuts[i].at, c.cuts[i].to_ms * 16) << i;
      EXPECT_EQ(cuts[i].in_pause, c.cuts[i].in_pause) << i;
    }
  }
}
