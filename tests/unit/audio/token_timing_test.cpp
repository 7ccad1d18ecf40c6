// Word building from whisper's tokens: tokens are byte pieces, so word edges, punctuation and
// characters split across tokens all have to come out right, with each word's time span.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audio/token_timing.h"

namespace {

using audio::TimedWord;
using audio::token_timing::TokenTiming;
using audio::token_timing::timed_words;

struct Case {
  std::string name;
  std::vector<TokenTiming> tokens;
  std::vector<TimedWord> expected;
};

TEST(TimedWords, SplitsGluesAndSpansTokens) {
  const std::vector<Case> cases = {
      {"punctuation joins the word before it",
       {{" Hello", 0, 400}, {",", 400, 480}, {" world", 500, 900}, {".", 900, 950}},
       {{"Hello,", 0, 480}, {"world.", 500, 950}}},
      {"a word of three tokens spans all three",
       {{" un", 100, 200}, {"believ", 200, 350}, {"able", 350, 500}},
       {{"unbelievable", 100, 500}}},
      {"each ideograph is a word; the full stop joins the one before",
       {{"你", 0, 300}, {"好", 300, 600}, {"。", 600, 650}},
       {{"你", 0, 300}, {"好。", 300, 650}}},
      {"ideographs inside one token still split, with the token's span",
       {{"你好。", 0, 600}},
       {{"你", 0, 600}, {"好。", 0, 600}}},
      {"a leading comma has no word to join and starts its own",
       {{",", 0, 50}, {" Hello", 100, 400}},
       {{",", 0, 50}, {"Hello", 100, 400}}},
      {"a character split over two tokens spans both",
       {{" caf\xC3", 0, 200}, {"\xA9 ok", 200, 400}},
       {{"café", 0, 400}, {"ok", 200, 400}}},
      {"an ideograph split over two tokens spans both",
       {{"\xE4\xBD", 0, 100}, {"\xA0", 100, 250}},
       {{"你", 0, 250}}},
      {"kana and Hangul are not ideographs and stay whole",
       {{"こんにちは", 0, 500}, {" 안녕", 500, 900}},
       {{"こんにちは", 0, 500}, {"안녕", 500, 900}}},
      {"every White_Space character separates, not only the ASCII blank",
       {{"a\u00A0b\u3000c\td", 0, 100}},
       {{"a", 0, 100}, {"b", 0, 100}, {"c", 0, 100}, {"d", 0, 100}}},
      {"a token ending before it starts lasts no time",
       {{" late", 700, 600}},
       {{"late", 700, 700}}},
      {"punctuation after a space joins the previous word",
       {{" Yes", 0, 300}, {" !", 300, 350}},
       {{"Yes!", 0, 350}}},
      {"blank tokens give no words", {{" ", 0, 10}, {"", 10, 20}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto words = timed_words(c.tokens);
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(*words, c.expected);
  }
}

TEST(TimedWords, InvalidUtf8GivesNothing) {
  // Valid pieces that never complete a character, and bytes that are never valid.
  EXPECT_EQ(timed_words({{" caf\xC3", 0, 100}}), std::nullopt);
  EXPECT_EQ(timed_words({{"ok", 0, 100}, {"\xFF", 100, 200}}), std::nullopt);
}

TEST(TimedWordJson, KeysInOrder) {
  EXPECT_EQ(core::to_compact(audio::to_json(std::vector<TimedWord>{{"Hello,", 0, 480}})),
            R"([{"word":"Hello,","start_ms":0,"end_ms":480}])");
}

}  // namespace
