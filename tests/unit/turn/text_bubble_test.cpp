// The speech bubble shows plain single-line text, whatever Markdown the model wrote.
#include "turn/text/bubble.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  std::string input;
  std::string expected;
};

// Markdown emphasis, headings, list markers and HTML tags go, links keep their text, and bare URLs
// go. Unclosed thinking blocks and code fences drop everything after them. A lone "<" also cuts
// the rest, while ">" and an unmatched "[d" stay. Lines are joined and whitespace collapses to
// single spaces.
TEST(CleanForBubble, LeavesPlainSingleLineText) {
  const Case cases[] = {
      {"**Done** — see [the doc](https://example.com/doc) https://example.com/x\n\n- item",
       "Done — see the doc - item"},
      {"<thinking>plan</thinking>Hello", "Hello"},
      {"Intro ```code``` outro", "Intro outro"},
      {"---", ""},
      {"- - -", ""},
      {"Hi <thinking>a</thinking>there<thinking>b</thinking>!", "Hi there!"},
      {"Answer <thinking>never closed", "Answer"},
      {"<thin<thinking>x</thinking>king>hidden</thinking>Shown", "Shown"},
      {"Before ```unclosed code", "Before"},
      {"Use `ls -la` now", "Use ls -la now"},
      {"# Title\n  ## Sub\ntext", "Title Sub text"},
      {"__init__ files", "init files"},
      {"a * b", "a b"},
      {"[a] [b](c) [d", "a b [d"},
      {"see ![broken", "see broken"},
      {"a <b>bold</b> c", "a bold c"},
      {"x > y", "x > y"},
      {"x < y", "x"},
      {"1. First step", "First step"},
      {"12. Twelve", "Twelve"},
      {"* bullet", "bullet"},
      {"3.5 stars", "3.5 stars"},
      {"Line one\r\nLine two\n", "Line one Line two"},
      {"你好\u3000世界 😀", "你好 世界 😀"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::clean_for_bubble(c.input), c.expected) << c.input;
}

}  // namespace
