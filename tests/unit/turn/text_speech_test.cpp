// What reaches the synthesiser and the quick-reply offer from a model's reply.
#include "turn/text/speech.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  std::string input;
  std::string expected;
};

// Whole tool_call, function_call, tool_response and function_response blocks vanish, tags
// included, and an unclosed opener drops the rest of the text. Spaces next to a block stay. A
// block ends only at the closing tag of its own opener, ignoring other openers inside it. Stray
// closers and other tags are untouched.
TEST(StripToolXml, DropsToolBlocksAndLeavesEverythingElse) {
  const Case cases[] = {
      {"Done <tool_call>x</tool_call> now", "Done  now"},
      {"Before <tool_call>never closed", "Before "},
      {"a<function_response>r</function_response>b<tool_response>q</tool_response>c", "abc"},
      {"<function_call>f</function_call>", ""},
      {"<tool_call><function_call>y</tool_call>z", "z"},
      {"<function_call><tool_call>y</function_call>z", "z"},
      {"<other>kept</other>", "<other>kept</other>"},
      {"a</tool_call>b", "a</tool_call>b"},
      {"  untouched  ", "  untouched  "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::strip_tool_xml(c.input), c.expected) << c.input;
}

TEST(FilterSpeakable, DropsEmojiAndSymbolsButKeepsLettersNumbersAndPunctuation) {
  const Case cases[] = {
      {"25°C — “ok”…", "25°C — “ok”…"},
      {"nice 😀 work", "nice  work"},
      {"Price 5€ ©2024 →next", "Price 5 2024 next"},
      {"你好，世界。「はい」", "你好，世界。「はい」"},
      {"Ελληνικά Ünïcödé", "Ελληνικά Ünïcödé"},
      {"Ⅻ ½ ٣", "Ⅻ ½ ٣"},
      {"a\u00A0b\u3000c", "a\u00A0b\u3000c"},
      {"👍🏽", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::filter_speakable(c.input), c.expected) << c.input;
}

// A cut needs a ".", "!", "?" or ":" followed by whitespace, which is dropped at the cut. So
// "3.14" and "。下" stay whole, while "a.m. sharp" splits. A newline with no mark before it does not
// split, and blank input gives no sentences.
TEST(SplitSentences, CutsAfterTerminalMarksFollowedByWhitespace) {
  struct SplitCase {
    std::string input;
    std::vector<std::string> expected;
  };
  const SplitCase cases[] = {
      {"First. Second! Third? Note: done", {"First.", "Second!", "Third?", "Note:", "done"}},
      {"Pi is 3.14 today.", {"Pi is 3.14 today."}},
      {"Meet at 9 a.m. sharp", {"Meet at 9 a.m.", "sharp"}},
      {"Wait...  what?", {"Wait...", "what?"}},
      {"Line breaks\nalone do not split", {"Line breaks\nalone do not split"}},
      {"Done!\n\nNext.", {"Done!", "Next."}},
      {"好了.\u3000下一个", {"好了.", "下一个"}},
      {"好了。下一个", {"好了。下一个"}},
      {"   ", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(text::split_sentences(c.input), c.expected) << c.input;
}

// Only the last sentence counts. It must end in ASCII "?" and open with an inviting word such as
// Want, Should, Shall, Can, Do, Would or okay. After the "?", trailing "*", "_", spaces, tabs and
// newlines are ignored, but "\r" is not. The limit is 180 characters: 11 + 168 + 1 passes and 181
// fails.
TEST(DetectYesNoQuestion, ReturnsAClosingQuestionThatInvitesYesOrNo) {
  struct QuestionCase {
    std::string input;
    std::optional<std::string> expected;
  };
  const QuestionCase cases[] = {
      {"I drafted it. Want me to send it?", "Want me to send it?"},
      {"What time is it?", std::nullopt},
      {"Should I?", "Should I?"},
      {"OK?", std::nullopt},
      {"Done. Shall I continue?**", "Shall I continue?"},
      // Only trailing emphasis is removed; a bolded question does not begin with an invitation.
      {"**Shall I continue?**", std::nullopt},
      {"Shall I continue?_ \t\n", "Shall I continue?"},
      {"Is that okay？", std::nullopt},
      {"Can it be done?", "Can it be done?"},
      {"Is it ready? Do you want a copy?", "Do you want a copy?"},
      {"Saved!\nWould you like a summary?", "Would you like a summary?"},
      {"Done.   okay to ship?", "okay to ship?"},
      {"Want me to go on?\r", std::nullopt},
      {"Sound good", std::nullopt},
      {"", std::nullopt},
      {"Want me to " + std::string(168, 'x') + "?", "Want me to " + std::string(168, 'x') + "?"},
      {"Want me to " + std::string(169, 'x') + "?", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text::detect_yes_no_question(c.input), c.expected) << c.input;
}

}  // namespace
