// Joining recognised speech into captions and wrapping text for the storyboard renderings.
#include <gtest/gtest.h>

#include "turn/text/append_speech.h"
#include "turn/text/chars.h"
#include "turn/text/wrap.h"

namespace {

// Latin words and marks like "." or "?" followed by a word get one space between them. Ideographs,
// full-width punctuation and the corner brackets join with no space, and punctuation attaches
// without a space. Pieces are trimmed, and whitespace-only pieces, including U+3000, add nothing.
TEST(AppendSpeech, SpacesLatinWordsAndRunsIdeographsAndPunctuationTogether) {
  struct Case {
    std::string target;
    std::vector<std::string> pieces;
    std::string expected;
  };
  const Case cases[] = {
      {"", {"hello", "world", ",", "你好"}, "hello world,你好"},
      {"", {"你好", "世界"}, "你好世界"},
      {"", {"  ", "a", "\u3000"}, "a"},
      {"Note: ", {" x "}, "Note: x"},
      {"", {"end", ".", "Next", "?"}, "end. Next?"},
      {"", {"see", "（", "x", "）"}, "see （x）"},
      {"", {"好", "，", "ok", "、", "then"}, "好，ok、then"},
      {"", {"a", "𠀀"}, "a𠀀"},
      {"", {"「", "ok", "」"}, "「ok」"},
  };
  for (const auto& c : cases) {
    std::string target = c.target;
    for (const auto& piece : c.pieces) text::append_speech(target, piece);
    EXPECT_EQ(target, c.expected);
  }
}

// One unit per character, except "W", which is wider than any maximum used here.
float width(std::string_view line) {
  // char_at decodes one character at pos, and end() is the byte after it. The loop therefore steps
  // over multi-byte characters and charges each character one unit.
  float total = 0;
  for (std::size_t pos = 0; pos < line.size();) {
    auto c = text::char_at(line, pos);
    total += c.value == U'W' ? 10.0f : 1.0f;
    pos = c.end();
  }
  return total;
}

// Lines break at spaces, which are dropped at the break. A word wider than a line is cut by
// characters: "supercalifragilistic" at width 8 gives "supercal" and "ifragili". Blank lines
// survive, a trailing newline yields an empty last line, and empty input gives one empty line. "W"
// (10 units) exceeds 5 but still gets its own line.
TEST(WrapMeasured, BreaksAfterSpacesAndInsideWordsTooWideForALine) {
  struct Case {
    std::string input;
    float max_width;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a\n\nb", 10, {"a", "", "b"}},
      {"end\n", 10, {"end", ""}},
      {"", 10, {""}},
      {"hello world", 11, {"hello world"}},
      {"hello world", 5, {"hello", "world"}},
      {"one two three", 7, {"one two", "three"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"supercalifragilistic is long", 8, {"supercal", "ifragili", "stic is", "long"}},
      {"  lead", 10, {"lead"}},
      {"a  b", 1, {"a", "b"}},
      {"aWb", 5, {"a", "W", "b"}},
      {"你好世界和平", 4, {"你好世界", "和平"}},
      {"😀😀😀", 2, {"😀😀", "😀"}},
  };
  for (const auto& c : cases) EXPECT_EQ(text::wrap_measured(c.input, c.max_width, width), c.expected) << c.input;
}

}  // namespace
