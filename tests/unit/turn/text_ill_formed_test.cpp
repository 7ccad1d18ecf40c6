// Recognised speech and model replies are not guaranteed to be valid UTF-8; bad bytes must pass
// through (or, on the way to the synthesiser, drop out) without breaking a character walk.
#include <gtest/gtest.h>

#include "turn/text/text.h"

namespace {

TEST(IllFormedUtf8, CountsAsOneCharacterAndPassesThrough) {
  EXPECT_EQ(text::char_prefix("a\xFF\xFE"
                              "b",
                              2),
            "a\xFF");
  EXPECT_EQ(text::char_prefix("\xE4\xBD"
                              "b",
                              1),
            "\xE4\xBD");
  EXPECT_EQ(text::sentence_case("\xFF"
                                "abc."),
            "\xFF"
            "abc");
  EXPECT_EQ(text::clean_title("\xC3 title."), "\xC3 title");
  EXPECT_EQ(text::filter_speakable("a\xFF"
                                   "b\xE4\xBD"),
            "ab");
  EXPECT_EQ(text::split_sentences("x.\xA0y"), std::vector<std::string>{"x.\xA0y"});
  EXPECT_EQ(text::clean_for_bubble("**\xF0\x9F\x98** ok"), "\xF0\x9F\x98 ok");

  std::string target = "a\xE4\xBD";
  text::append_speech(target, "b");
  EXPECT_EQ(target, "a\xE4\xBD b");

  auto lines = text::wrap_measured("\xE4\xBD\xA0\xBD \xFF", 1, [](std::string_view s) { return float(s.size()); });
  EXPECT_EQ(lines, (std::vector<std::string>{"\xE4\xBD\xA0", "\xBD", "\xFF"}));
}

}  // namespace
