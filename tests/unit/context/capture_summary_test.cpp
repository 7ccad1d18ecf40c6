// The pure parts of the capture summary: word-set similarity, shortening, regions, lines near a
// height, the frames chosen for OCR and the pointer narrative with its thresholds.
#include "context/summary/capture_summary.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace summary = context::capture_summary;
using context::capture_session::CursorEventType;
using context::capture_session::CursorPoint;
using summary::OcrExcerpt;

CursorPoint at(double x, double y, std::uint64_t ms) { return {x, y, ms, CursorEventType::Move}; }
CursorPoint click(double x, double y, std::uint64_t ms) { return {x, y, ms, CursorEventType::Click}; }

std::string narrative(const std::vector<CursorPoint>& points, std::uint64_t duration_ms,
                      const std::vector<OcrExcerpt>& excerpts = {}) {
  return summary::summarize_cursor(points, duration_ms, excerpts);
}

// The narrative's part after its movement sentence ("" when there is none).
std::string after_movement(const std::string& text) {
  const auto cut = text.find(". ");
  return cut == std::string::npos ? "" : text.substr(cut + 2);
}

TEST(TextSimilarity, IsTheShareOfDistinctWordsInCommon) {
  struct Case {
    std::string a, b;
    double expected;
  };
  const std::vector<Case> cases = {
      {"a b c", "b c d", 0.5},
      {"", "a b", 0.0},
      {"a b", "", 0.0},
      {" \t\n", "a", 0.0},
      {"a b", "a b", 1.0},
      {"a a b", "b  a", 1.0},          // a set: repeats and spacing do not count
      {"Save file", "save file", 1.0 / 3.0},  // case matters
      {"a\tb\r\nc", "c b a", 1.0},     // any whitespace separates
      {"Total: 12", "Total 12", 1.0 / 3.0},  // punctuation stays part of the word
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(summary::text_similarity(c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

TEST(TruncateOcr, KeepsWholeLinesThatFitElseCutsHard) {
  const std::string long_line(500, 'x');
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"short\ntext", 10, "short\ntext"},      // within the limit: unchanged, even with lines
      {"ab\r\ncd", 6, "ab\r\ncd"},             // unchanged means the "\r" too
      {long_line, 300, long_line.substr(0, 300)},
      {"aaaa\nbbbb\ncccc", 10, "aaaa\nbbbb"},  // 4 + 1 + 4 = 9, then 9 + 4 + 1 > 10
      {"aaaa\nbbbb\ncccc", 9, "aaaa\nbbbb"},   // 4 + 4 + 1 = 9 fits exactly
      {"aaaa\nbbbb\ncccc", 8, "aaaa"},
      {"aaaa\r\nbbbb\r\ncccc", 10, "aaaa\nbbbb"},
      {"aa\nbbbbbbbbbb\nc", 6, "aa"},          // the first line that does not fit ends the copy
      {"abcdefgh\nij", 5, "abcde"},            // not even the first line fits
      {"\xC3\xA9\xC3\xA9\xC3\xA9\nb", 5, "\xC3\xA9\xC3\xA9\xC3\xA9\nb"},  // 5 characters, 8 bytes
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summary::truncate_ocr(c.text, c.limit), c.expected) << '"' << c.text << "\" limit " << c.limit;
  }
}

TEST(DescribeScreenRegion, NamesNineRegionsWithTheBordersInTheMiddle) {
  struct Case {
    double x, y;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {100, 100, "top-left"},      {960, 100, "top-center"},     {1800, 100, "top-right"},
      {100, 540, "center-left"},   {960, 540, "center"},         {1800, 540, "center-right"},
      {100, 1000, "bottom-left"},  {960, 1000, "bottom-center"}, {1800, 1000, "bottom-right"},
      {640, 540, "center"},        {1280, 540, "center"},        {639.9, 540, "center-left"},
      {1280.1, 540, "center-right"}, {960, 360, "center"},       {960, 720, "center"},
      {960, 359.9, "top-center"},  {960, 720.1, "bottom-center"}, {-50, -50, "top-left"},
      {5000, 5000, "bottom-right"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summary::describe_screen_region(c.x, c.y), c.expected) << c.x << ", " << c.y;
  }
}

TEST(MapPositionToOcrLines, TakesTheTrimmedLinesAroundTheHeight) {
  // Ten lines with blank ones and stray spaces in between: only the ten count.
  const std::string ten = "  l0\nl1\n\n l2 \nl3\n\t\nl4\nl5\r\nl6\nl7\n   \nl8\nl9\n";
  using Lines = std::vector<std::string>;
  struct Case {
    std::string text;
    double y;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {ten, 162, {"l0", "l1", "l2", "l3"}},
      {ten, 0, {"l0", "l1", "l2", "l3"}},                          // clamped at the top
      {ten, 594, {"l2", "l3", "l4", "l5", "l6", "l7", "l8"}},      // half way: line 5
      {ten, 1026, {"l6", "l7", "l8", "l9"}},                       // the bottom: the last line
      {ten, 4000, {"l6", "l7", "l8", "l9"}},
      {ten, 162 + 864 * 0.39, {"l0", "l1", "l2", "l3", "l4", "l5", "l6"}},  // floor(3.9) = 3
      {"only\nthese", 594, {"only", "these"}},
      {"", 594, {}},
      {" \n\t\n", 594, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summary::map_position_to_ocr_lines(c.text, c.y), c.expected) << "y = " << c.y;
  }
}

TEST(RepresentativeFrames, AreFirstMiddleAndLast) {
  using Indices = std::vector<std::size_t>;
  const std::vector<std::pair<std::size_t, Indices>> cases = {
      {0, {}}, {1, {0}}, {2, {0, 1}}, {3, {0, 1, 2}}, {4, {0, 2, 3}}, {5, {0, 2, 4}}, {240, {0, 120, 239}},
  };
  for (const auto& [count, expected] : cases) {
    EXPECT_EQ(summary::representative_frame_indices(count), expected) << count << " frames";
  }
}

TEST(SummarizeCursor, OneOrNoPointIsAPositionOrNothing) {
  EXPECT_EQ(narrative({}, 1000), "");
  EXPECT_EQ(narrative({at(100.4, 200.6, 0)}, 1000), "cursor at (100, 201)");
  EXPECT_EQ(narrative({at(-0.4, 99.5, 0)}, 1000), "cursor at (0, 100)");
}

TEST(SummarizeCursor, TellsHowFarAndWhereThePointerMoved) {
  struct Case {
    std::vector<CursorPoint> points;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{at(0, 0, 0), at(99, 99, 10)}, "stayed in one spot in the top-left (140px traveled over 2.0s)"},
      {{at(0, 0, 0), at(100, 10, 10)}, "moved within a small area in the top-left (100px traveled over 2.0s)"},
      {{at(0, 0, 0), at(10, 100, 10)}, "moved within a small area in the top-left (100px traveled over 2.0s)"},
      {{at(0, 0, 0), at(399, 399, 10)}, "moved within a small area in the top-left (564px traveled over 2.0s)"},
      {{at(0, 0, 0), at(400, 10, 10)}, "moved across the screen in the top-left (400px traveled over 2.0s)"},
      {{at(100, 500, 0), at(1800, 500, 10), at(100, 600, 20)},
       "moved across the screen in the center (3403px traveled over 2.0s)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(narrative(c.points, 2000), c.expected);
  }
  EXPECT_EQ(narrative({at(960, 540, 0), at(961, 540, 1)}, 1234), "stayed in one spot in the center (1px traveled over 1.2s)");
}

TEST(SummarizeCursor, NamesRestsOfASecondOrMore) {
  // Rocking between two points 20 apart, inside a 40-point circle, for 1.2 s.
  std::vector<CursorPoint> resting;
  for (std::uint64_t ms = 0; ms <= 1200; ms += 100) resting.push_back(at(ms % 200 == 0 ? 950 : 970, 540, ms));
  EXPECT_EQ(narrative(resting, 1200),
            "stayed in one spot in the center (240px traveled over 1.2s). focused on: 1.2s at center");

  struct Case {
    const char* what;
    std::vector<CursorPoint> points;
    std::string focus;  // the narrative after its movement sentence
  };
  const std::vector<Case> cases = {
      {"exactly 1000 ms", {at(960, 540, 0), at(960, 540, 1000)}, "focused on: 1.0s at center"},
      {"999 ms", {at(960, 540, 0), at(960, 540, 999)}, ""},
      {"within 50 points of where the rest began", {at(960, 540, 0), at(990, 580, 500), at(960, 540, 1000)},
       "focused on: 1.0s at center"},
      {"one step past 50 points breaks it", {at(960, 540, 0), at(990, 581, 500), at(960, 540, 1000)}, ""},
      {"centres 99 apart are one spot", {at(500, 500, 0), at(500, 500, 1000), at(599, 500, 1100), at(599, 500, 2200)},
       "focused on: 1.0s at center-left"},
      {"centres 100 apart are two, longest first",
       {at(500, 500, 0), at(500, 500, 1000), at(600, 500, 1100), at(600, 500, 2200)},
       "focused on: 1.1s at center-left; 1.0s at center-left"},
      // Only the zone recorded last is compared: back near the first one is a new zone.
      {"back to an earlier spot",
       {at(500, 500, 0), at(500, 500, 1000), at(800, 500, 1100), at(800, 500, 2100), at(520, 500, 2200),
        at(520, 500, 3200)},
       "focused on: 1.0s at center-left; 1.0s at center; 1.0s at center-left"},
      {"the three longest, equal ones in order",
       {at(100, 100, 0), at(100, 100, 1000), at(900, 100, 1100), at(900, 100, 2600), at(1700, 100, 2700),
        at(1700, 100, 3700), at(100, 900, 3800), at(100, 900, 5800)},
       "focused on: 2.0s at bottom-left; 1.5s at top-center; 1.0s at top-left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(after_movement(narrative(c.points, 6000)), c.focus) << c.what;
  }
}

TEST(SummarizeCursor, CountsEveryClickAndDescribesTheFirstFive) {
  const std::vector<CursorPoint> points = {
      click(100, 100, 0),     click(960, 100, 100),  click(1800, 100, 200), click(100, 540, 300),
      click(960, 540, 400),   click(1800, 540, 500), click(100, 1000, 600),
  };
  EXPECT_EQ(after_movement(narrative(points, 700)),
            "7 click(s): at top-left, at top-center, at top-right, at center-left, at center");
}

TEST(SummarizeCursor, TiesClicksAndRestsToTheTextOnScreenThen) {
  const std::vector<OcrExcerpt> timed = {
      {"Before speaking", "Inbox"},        // no time: never chosen while a timed excerpt exists
      {"1000ms", "Invoice 4471"},
      {"3000ms", "Shipping address"},
      {"3000 ms", "spaced"}, {"ms", "no digits"}, {"99999999999999999999999ms", "too large"}, {"+5ms", "signed"},
  };
  struct Case {
    const char* what;
    std::vector<CursorPoint> points;
    std::vector<OcrExcerpt> excerpts;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"nearest in time", {click(10, 10, 500), click(300, 10, 2600)}, timed,
       "2 click(s): near \"Invoice 4471\", near \"Shipping address\""},
      {"the earlier one on a tie", {click(10, 10, 2000), click(300, 10, 2001)}, timed,
       "2 click(s): near \"Invoice 4471\", near \"Shipping address\""},
      {"a rest by its middle", {at(10, 10, 1500), at(10, 10, 3000)}, timed, "focused on: 1.5s near \"Shipping address\""},
      {"no timed excerpt: the longest text", {click(10, 10, 0), click(300, 10, 9000)},
       {{"Before speaking", "a longer text"}, {"later", "short"}},
       "2 click(s): near \"a longer text\", near \"a longer text\""},
      {"the later one of equal length", {click(10, 10, 0), click(300, 10, 1)}, {{"a", "one"}, {"b", "two"}},
       "2 click(s): near \"two\", near \"two\""},
      {"blank text: the region", {click(10, 10, 0), click(1900, 1000, 1)}, {{"0ms", " \n "}},
       "2 click(s): at top-left, at bottom-right"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(after_movement(narrative(c.points, 5000, c.excerpts)), c.after) << c.what;
  }

  // Lines are picked by height: at the bottom of a ten-line screen the window of lines around the
  // last one starts at line 6.
  const std::vector<OcrExcerpt> page = {{"0ms", "l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9"}};
  EXPECT_EQ(narrative({click(100, 162, 0), at(100, 1026, 100), at(100, 1026, 1100), click(100, 1026, 1200)}, 1200, page),
            "moved across the screen in the bottom-left (864px traveled over 1.2s). "
            "2 click(s): near \"l0\", near \"l6\". focused on: 1.1s near \"l6\"");
}

}  // namespace
