// Which frames and words the review shows for an issue, and the anchors it hands on.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "context/review/storyboard_selection.h"

namespace sel = context::storyboard_selection;
using context::capture_session::SessionFrame;
using context::capture_session::SourceSample;

namespace {

// Only the timestamp, the middle field, is set; each frame's ID is its position in the list.
std::vector<SessionFrame> frames_at(std::vector<std::uint64_t> timestamps) {
  std::vector<SessionFrame> frames;
  for (auto at : timestamps) frames.push_back({{}, at, {}});
  return frames;
}

// Word i spans 100·i to 100·i + 80 ms, so word 3 covers 300–380.
std::vector<audio::TimedWord> words_of(std::vector<std::string> texts) {
  std::vector<audio::TimedWord> words;
  for (std::uint64_t i = 0; i < texts.size(); ++i) words.push_back({texts[i], 100 * i, 100 * i + 80});
  return words;
}

// Each word is preceded by "[index @ start–endms]" with an en dash, and the parts are joined by
// spaces. No words give an empty string.
TEST(StoryboardSelectionTimeline, IndexedTranscript) {
  EXPECT_EQ(sel::indexed_transcript(words_of({"Make", "it", "bigger."})),
            "[0 @ 0\u201380ms] Make [1 @ 100\u2013180ms] it [2 @ 200\u2013280ms] bigger.");
  EXPECT_EQ(sel::indexed_transcript({}), "");
}

// sample keeps the first and last IDs and spreads the rest evenly: 10 into 4 gives 0, 3, 6, 9. An
// n at or above the length returns every ID, 1 returns only the first, and 0 returns none.
TEST(StoryboardSelectionTimeline, SampleKeepsEndsAndSpreadsEvenly) {
  struct Case {
    std::size_t length;
    std::size_t n;
    std::vector<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {10, 4, {0, 3, 6, 9}}, {5, 5, {0, 1, 2, 3, 4}}, {3, 24, {0, 1, 2}},
      {40, 24, {0, 1, 3, 5, 6, 8, 10, 11, 13, 15, 16, 18, 20, 22, 23, 25, 27, 28, 30, 32, 33, 35, 37, 39}},
      {7, 1, {0}}, {7, 0, {}},
  };
  for (const auto& c : cases) {
    auto ids = sel::all_frame_ids(c.length);
    EXPECT_EQ(sel::sample(ids, c.n), c.expected) << c.length << " into " << c.n;
  }
}

// Judging by the expected IDs, a frame is a candidate when it lies within 1500 ms of a visual
// range, inclusive. {4000, 7000} keeps 2500 and 8500 but not 2499 or 8501. The lower bound stops
// at 0 and the upper bound does not wrap at max. Several ranges merge into one list in frame
// order. Thirty frames all in reach are cut to 16 by sample.
TEST(StoryboardSelectionTimeline, CandidatesWithinMarginsCappedAtSixteen) {
  const auto frames = frames_at({0, 1000, 2499, 2500, 7000, 8500, 8501});
  struct Case {
    std::string name;
    std::vector<sel::VisualRange> ranges;
    std::vector<std::uint64_t> expected;
  };
  const auto max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Case> cases = {
      {"margins inclusive", {{4000, 7000}}, {3, 4, 5}},
      {"start below the margin", {{500, 1000}}, {0, 1, 2, 3}},
      {"two ranges, frame order", {{8000, 8000}, {0, 0}}, {0, 1, 4, 5, 6}},
      {"range ending at the limit", {{8000, max}}, {4, 5, 6}},
      {"nothing near", {{20000, 30000}}, {}},
  };
  for (const auto& c : cases) {
    // Only the visual ranges vary; the other fields stay fixed because the expected IDs depend
    // only on the visual ranges.
    sel::Issue issue{"t", "", "", {{0, 0}}, c.ranges, ""};
    EXPECT_EQ(sel::candidates(issue, frames), c.expected) << c.name;
  }

  std::vector<std::uint64_t> many;
  for (std::uint64_t i = 0; i < 30; ++i) many.push_back(100 * i);
  sel::Issue wide{"t", "", "", {{0, 0}}, {{0, 3000}}, ""};
  auto ids = sel::candidates(wide, frames_at(many));
  EXPECT_EQ(ids, sel::sample(sel::all_frame_ids(30), 16));
}

// caption covers the union of the inclusive word ranges in word order, so {5, 6} and {2, 5} cover
// 2–6, spanning 200–680 ms. Runs that are not adjacent are joined with " … ". Neighbouring
// ideograph words join without a space. A reversed range covers nothing, and an end past the last
// word stops there.
TEST(StoryboardSelectionTimeline, CaptionJoinsCoveredWordsWithGapMarks) {
  const auto words = words_of({"Make", "the", "title", "bigger", "and", "bold", "please", "這個", "改", "紅"});
  struct Case {
    std::string name;
    std::vector<sel::SpeechRange> ranges;
    sel::Caption expected;
  };
  const std::vector<Case> cases = {
      {"one range", {{0, 3}}, {0, 380, "Make the title bigger"}},
      {"overlap and order", {{5, 6}, {2, 5}}, {200, 680, "title bigger and bold please"}},
      {"gap", {{1, 2}, {5, 5}}, {100, 580, "the title \u2026 bold"}},
      {"start after end covers nothing", {{3, 2}, {6, 6}}, {600, 680, "please"}},
      {"ideographs attach", {{7, 9}}, {700, 980, "這個改紅"}},
      {"gap before an ideograph", {{0, 0}, {9, 9}}, {0, 980, "Make \u2026 紅"}},
      {"past the words", {{8, 1000000000000}}, {800, 980, "改紅"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sel::caption(c.ranges, words), c.expected) << c.name;
}

// source takes the sample nearest to the frame's time, 1000 ms here, keeping the first one listed
// on a tie. It prefers a non-blank URL, then "app — title", then whichever of the two is present,
// and gives nullopt when none is known.
TEST(StoryboardSelectionTimeline, SourceOfTheNearestSample) {
  const auto frames = frames_at({1000});
  struct Case {
    std::string name;
    std::vector<SourceSample> sources;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no samples", {}, std::nullopt},
      {"url wins", {{"Browser", "Docs", "https://example.com/a", 900}}, "https://example.com/a"},
      {"blank url", {{"Browser", "Docs", "  ", 900}}, "Browser \u2014 Docs"},
      {"title only", {{std::nullopt, "notes.txt", std::nullopt, 900}}, "notes.txt"},
      {"nothing known", {{std::nullopt, std::nullopt, std::nullopt, 900}}, std::nullopt},
      {"nearest", {{"Far", std::nullopt, std::nullopt, 0}, {"Near", std::nullopt, std::nullopt, 1200}}, "Near"},
      {"first on ties", {{"Before", std::nullopt, std::nullopt, 800}, {"After", std::nullopt, std::nullopt, 1200}},
       "Before"},
  };
  for (const auto& c : cases) EXPECT_EQ(sel::source(0, frames, c.sources), c.expected) << c.name;
  const std::vector<SourceSample> one{{"App", std::nullopt, std::nullopt, 0}};
  // Frame index 5 does not exist in a one-frame list, so there is no source.
  EXPECT_EQ(sel::source(5, frames, one), std::nullopt);
}

// Each group frame becomes an anchor carrying the issue's caption and the frame's source. Issue
// 0's speech 4–6 gives "move that down" at 400–680 ms. Within a group, frames keep the group's
// order (4, then 1), and the legend anchor is expected first. A group with no frames turns into
// the omission "target: reason".
TEST(StoryboardSelectionTimeline, SelectionFromReview) {
  const auto words = words_of({"make", "this", "bigger", "and", "move", "that", "down"});
  const auto frames = frames_at({0, 500, 1000, 1500, 2000});
  const std::vector<SourceSample> sources{{"Editor", "notes.txt", std::nullopt, 0}};
  const std::vector<sel::Issue> issues{
      {"heading", "", "", {{4, 6}}, {{0, 1}}, ""},
      {"legend", "", "", {{0, 2}}, {{0, 1}}, ""},
      {"footer", "", "", {{3, 3}}, {{0, 1}}, ""},
  };
  const std::vector<std::vector<std::uint64_t>> picks{{4, 1}, {2}, {}};
  const std::vector<sel::ReviewedGroup> groups{
      {{0}, {4, 1}, "drag and drop"}, {{1}, {2}, "legend"}, {{2}, {}, "filler speech"}};

  auto selection = sel::selection_from_review(groups, picks, issues, words, frames, sources);
  ASSERT_TRUE(selection);
  const std::vector<sel::Anchor> expected{
      {2, "make this bigger", "Editor \u2014 notes.txt", 0, 280},
      {4, "move that down", "Editor \u2014 notes.txt", 400, 680},
      {1, "move that down", "Editor \u2014 notes.txt", 400, 680},
  };
  EXPECT_EQ(selection->anchors, expected);
  EXPECT_EQ(selection->omissions, (std::vector<std::string>{"footer: filler speech"}));

  // Frame 3 is not among issue 0's picks {4, 1}, so the whole selection fails.
  const std::vector<sel::ReviewedGroup> unpicked{{{0}, {3}, "x"}, {{1}, {2}, "legend"}, {{2}, {}, "f"}};
  EXPECT_FALSE(sel::selection_from_review(unpicked, picks, issues, words, frames, sources));
}

TEST(StoryboardSelectionTimeline, IdLists) {
  // IDs are written in brackets, separated by a comma and a space. id_lists nests them the same
  // way, with [] for an empty list.
  EXPECT_EQ(sel::prompts::id_list(std::vector<std::uint64_t>{3, 7, 12}), "[3, 7, 12]");
  EXPECT_EQ(sel::prompts::id_list(std::vector<std::uint64_t>{}), "[]");
  EXPECT_EQ(sel::prompts::id_lists(std::vector<std::vector<std::uint64_t>>{{12}, {}, {3, 18}}), "[[12], [], [3, 18]]");
}

}  // namespace
