// Titles and previews: what the task list and the logs show of the spoken instruction.
#include "turn/text/titles.h"

#include <gtest/gtest.h>

#include "turn/text/chars.h"

namespace {

struct Case {
  std::string input;
  std::string expected;
};

// Counts UTF-8 characters. n past the end returns the whole text, and 0 returns an empty prefix.
TEST(CharPrefix, CountsCharactersNotBytes) {
  struct PrefixCase {
    std::string input;
    std::size_t n;
    std::string expected;
  };
  const PrefixCase cases[] = {
      {"héllo", 2, "hé"},        {"héllo", 99, "héllo"}, {"héllo", 5, "héllo"}, {"héllo", 0, ""},
      {"你好世界", 3, "你好世"}, {"😀👍ok", 1, "😀"},       {"", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::char_prefix(c.input, c.n), c.expected) << c.input << " " << c.n;
}

// The result points into the argument's own storage, so it is valid only while that string lives
// unchanged.
TEST(CharPrefix, IsAViewIntoTheText) {
  const std::string text = "héllo";
  EXPECT_EQ(text::char_prefix(text, 2).data(), text.data());
}

// Trims spaces (U+3000 and U+00A0 too), drops one trailing run of dots, then trims again, so " . .
// " leaves ".". Only the first character is uppercased, with full case mapping ("ß" becomes "SS").
// "。" is not a dot here.
TEST(SentenceCase, TrimsDropsTrailingDotsAndCapitalisesOnlyTheFirstCharacter) {
  const Case cases[] = {
      {"  open the report... ", "Open the report"},
      {"...", ""},
      {"", ""},
      {" . . ", "."},
      {"a. .", "A."},
      {"\u3000open it\u00A0", "Open it"},
      {"send it to NASA", "Send it to NASA"},
      {"élan", "Élan"},
      {"ßtraße", "SStraße"},
      {"你好。", "你好。"},
      {"3 items.", "3 items"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::sentence_case(c.input), c.expected) << c.input;
}

// Keeps only the first line, even after "\r\n". It strips surrounding quotes, backticks and
// spaces, then trailing ASCII ":;.," marks, while "。" stays.
TEST(CleanTitle, KeepsTheFirstLineWithoutQuotesAndTrailingPunctuation) {
  const Case cases[] = {
      {"\"Fix login bug.\"\nThe user asked about the login page.", "Fix login bug"},
      {"Send the invoice", "Send the invoice"},
      {"Title\r\nmore", "Title"},
      {"  `'Deploy the app'`  ", "Deploy the app"},
      {"Rename files:;.,", "Rename files"},
      {"\" Spaced \"", "Spaced"},
      {"整理文件。", "整理文件。"},
      {"", ""},
      {"\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::clean_title(c.input), c.expected) << c.input;
}

// A title that refuses or complains about the transcript becomes empty, whatever its case ("NO
// ACTIONABLE"), even when wrapped in quotes. A word like "input" alone, as in "input form", does
// not trigger this.
TEST(CleanTitle, RejectsRefusalsAndComplaintsAboutTheTranscript) {
  const Case cases[] = {
      {"The transcript appears garbled", ""},
      {"Unclear what you mean", ""},
      {"NO ACTIONABLE request", ""},
      {"I can't tell what to do", ""},
      {"I cannot help", ""},
      {"The voice input is empty", ""},
      {"The input was cut off", ""},
      {"Words look mis-transcribed", ""},
      {"Possible mis-transcription", ""},
      {"It appears mis-heard", ""},
      {"Sorry, the voice input was noise", ""},
      {"\"The transcript\"", ""},
      // Phrases compare bytes: only U+0027 is an apostrophe.
      {"I can’t help", "I can’t help"},
      {"Review the input form", "Review the input form"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::clean_title(c.input), c.expected) << c.input;
}

}  // namespace
