// The checks between the hosted AI service's replies and the frames a storyboard shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/review/storyboard_selection.h"
#include "support/log_capture.h"

namespace sel = context::storyboard_selection;
using core::Json;

namespace context::storyboard_selection {
// Declared in the type's own namespace so googletest finds it by argument-dependent lookup and
// prints a failing ReviewedGroup as compact JSON rather than raw bytes.
void PrintTo(const ReviewedGroup& group, std::ostream* out) { *out << core::to_compact(to_json(group)); }
}  // namespace context::storyboard_selection

namespace {

// A case with value set expects a successful parse that equals it. Otherwise the parse must fail,
// and error must match the message exactly.
struct ParseCase {
  std::string name;
  std::string text;
  std::optional<Json> value;   // expected value when it parses
  std::string error = {};      // expected error text (exact), when set
};

// Gives depth empty arrays nested inside each other. For example, nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// parse_review_value takes a bare value, ignoring leading whitespace and any prose after the
// value. It also takes a fence tagged json, JSON or nothing, and ignores text after the closing
// fence. The fence needs a line feed after its tag. Depth 64 parses and 65 does not. 100,000
// levels fail with the same depth message, fenced or not. The oversized text is kMaxReplyBytes
// 'a's plus the four bytes of `["` and `"]`.
TEST(StoryboardSelectionParse, ReviewValueBareFencedAndBroken) {
  const std::vector<ParseCase> cases = {
      {"bare array", " [1, 2]\n", Json::array({1, 2})},
      {"prose after the value is ignored", "[1] and that is all", Json::array({1})},
      {"json fence", "```json\n[1]\n```", Json::array({1})},
      {"JSON fence", "```JSON\n[1]\n```", Json::array({1})},
      {"bare fence", "```\n{\"a\": 1}\n```", Json{{"a", 1}}},
      {"text after the closing fence", "```json\n[2]\n```\nHope this helps", Json::array({2})},
      {"js fence", "```js\n[1]\n```", std::nullopt, "Expected a JSON code fence"},
      {"backticks only", "```", std::nullopt, "Incomplete JSON code fence"},
      {"no line feed", "```json [1]```", std::nullopt, "Incomplete JSON code fence"},
      {"unclosed", "```json\n[1]", std::nullopt, "Unclosed JSON code fence"},
      {"64 levels", nested(64), Json::parse(nested(64))},
      {"65 levels", nested(65), std::nullopt, "JSON nested deeper than 64 levels"},
      {"100,000 levels", nested(100000), std::nullopt, "JSON nested deeper than 64 levels"},
      {"100,000 levels in a fence", "```json\n" + nested(100000) + "\n```", std::nullopt,
       "JSON nested deeper than 64 levels"},
      {"oversized", "[\"" + std::string(sel::kMaxReplyBytes, 'a') + "\"]", std::nullopt,
       "Reply is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    auto parsed = sel::parse_review_value(c.text);
    if (c.value) {
      // ASSERT returns from the whole test, so the first failing case hides the later ones.
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.value) << c.name;
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
  }
}

// Failures that come from the JSON reader keep its own "[json.exception." message. Inside a fence,
// extra text after the value ("[1] x") reaches the reader and fails, unlike prose after a bare
// value. An empty fence body, a number that overflows (1e999) and a lone surrogate escape fail the
// same way.
TEST(StoryboardSelectionParse, ReviewValueReaderErrorsCarryTheReadersMessage) {
  for (std::string text : {"", "[1,", "{\"groups\": [", "```json\n[1] x\n```", "```json\n\n```", "nope",
                           "[1e999]", "\"\\ud800\""}) {
    auto parsed = sel::parse_review_value(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().starts_with("[json.exception.")) << text << ": " << parsed.error();
  }
}

// The stage name chooses the accepted shape. The intent-map and repair stages need a top-level
// array. Final review accepts an array as it is, or an object whose only key is groups or
// document_objects holding an array, which is unwrapped. An extra key, an unknown key or a scalar
// gives the envelope message. Fence errors pass through unchanged.
TEST(StoryboardSelectionParse, StageResponseShapes) {
  struct Case {
    std::string stage;
    std::string text;
    std::optional<Json> value;
    std::string error = {};
  };
  const std::string envelope = "Expected a final-review array or a single groups/document_objects envelope";
  const std::vector<Case> cases = {
      {"01-intent-map", "[]", Json::array()},
      {"01-intent-map", "{\"issues\": []}", std::nullopt, "Expected a top-level JSON array"},
      {"02-issue-0-attempt-1-repair", "{\"groups\": []}", std::nullopt, "Expected a top-level JSON array"},
      {"03-final-review", "[{\"issues\":[0]}]", Json::parse("[{\"issues\":[0]}]")},
      {"03-final-review", "{\"groups\": [1]}", Json::array({1})},
      {"03-final-review", "{\"document_objects\": []}", Json::array()},
      {"03-final-review", "{\"groups\": {}}", std::nullopt, "Final-review groups must be an array"},
      {"03-final-review", "{\"groups\": [], \"note\": \"x\"}", std::nullopt, envelope},
      {"03-final-review", "{\"frames\": []}", std::nullopt, envelope},
      {"03-final-review", "7", std::nullopt, envelope},
      {"03-final-review", "```js\n[]\n```", std::nullopt, "Expected a JSON code fence"},
  };
  for (const auto& c : cases) {
    auto parsed = sel::parse_stage_response(c.text, c.stage);
    if (c.value) {
      ASSERT_TRUE(parsed) << c.stage << " " << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.value);
    } else {
      ASSERT_FALSE(parsed) << c.stage << " " << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.stage << " " << c.text;
    }
  }
}

// Builds an intent-map entry with all six fields. Only target and the ranges vary between cases.
Json issue_json(std::string target, Json speech, Json visual) {
  return Json{{"target", std::move(target)}, {"observation", "o"},        {"requested_change", "c"},
              {"speech_ranges", std::move(speech)}, {"visual_ranges", std::move(visual)}, {"uncertainty", ""}};
}

// speech holds one inclusive word-index range; visual holds one millisecond interval.
Json speech(std::uint64_t start, std::uint64_t end) { return Json::array({{{"start", start}, {"end", end}}}); }
Json visual(std::uint64_t from, std::uint64_t to) { return Json::array({{{"from_ms", from}, {"to_ms", to}}}); }

// With 12 words and a 6000 ms timeline, a speech end must be a word index, so 11 passes and 12
// fails. A visual start may equal the timeline end (6000) but not exceed it, while its end may run
// past. Start must not exceed end, at least one visual range is needed and the target must not be
// blank. A rejected entry never fails the map: it becomes an omission named by its target, or
// "Request N" (1-based) when there is no usable target.
TEST(StoryboardSelectionParse, IntentMapAcceptsOnlyPossibleRanges) {
  constexpr std::size_t kWords = 12;
  constexpr std::uint64_t kEnd = 6000;
  const std::string range_reason =
      "invalid speech index or visual interval (recording timeline ends at 6000ms)";
  struct Case {
    std::string name;
    Json element;
    std::string note;  // empty: accepted
  };
  // Both entries are valid except for the one change below: a removed field, then a negative index
  // where an unsigned integer is expected.
  Json missing = issue_json("menu", speech(0, 1), visual(0, 1));
  missing.erase("uncertainty");
  Json wrong_type = issue_json("menu", speech(0, 1), visual(0, 1));
  wrong_type["speech_ranges"][0]["end"] = -2;
  const std::vector<Case> cases = {
      {"speech ending at the last word", issue_json("a", speech(3, kWords - 1), visual(0, 10)), ""},
      {"speech ending at the word count", issue_json("a", speech(3, kWords), visual(0, 10)),
       "a: " + range_reason + "; other requests were reviewed independently."},
      {"visual starting at the timeline end", issue_json("b", speech(0, 0), visual(kEnd, kEnd + 5000)), ""},
      {"visual starting 1 ms later", issue_json("b", speech(0, 0), visual(kEnd + 1, kEnd + 5000)),
       "b: " + range_reason + "; other requests were reviewed independently."},
      {"speech start after end", issue_json("c", speech(4, 3), visual(0, 10)),
       "c: " + range_reason + "; other requests were reviewed independently."},
      {"visual from after to", issue_json("c", speech(0, 3), visual(11, 10)),
       "c: " + range_reason + "; other requests were reviewed independently."},
      {"no visual range", issue_json("d", speech(0, 3), Json::array()),
       "d: " + range_reason + "; other requests were reviewed independently."},
      {"blank target", issue_json(" \t", speech(0, 3), visual(0, 10)),
       "Request 1: " + range_reason + "; other requests were reviewed independently."},
      {"missing key", missing,
       "menu: invalid intent-map entry: missing field `uncertainty`; other requests were reviewed independently."},
      {"negative index", wrong_type,
       "menu: invalid intent-map entry: invalid type for `speech_ranges[0].end`: expected an unsigned integer; "
       "other requests were reviewed independently."},
      {"not an object", Json("button"),
       "Request 1: invalid intent-map entry: invalid type: expected an issue object; other requests were reviewed "
       "independently."},
  };
  for (const auto& c : cases) {
    auto plan = sel::validate_intent_map(Json::array({c.element}), kWords, kEnd);
    // The map as a whole still succeeds when its only entry is rejected.
    ASSERT_TRUE(plan) << c.name;
    if (c.note.empty()) {
      EXPECT_EQ(plan->issues.size(), 1u) << c.name;
      EXPECT_TRUE(plan->omissions.empty()) << c.name << ": " << plan->omissions.front();
    } else {
      EXPECT_TRUE(plan->issues.empty()) << c.name;
      ASSERT_EQ(plan->omissions.size(), 1u) << c.name;
      EXPECT_EQ(plan->omissions.front(), c.note) << c.name;
    }
  }
}

// The map holds 3 (not an object), a valid entry, an empty object and another valid entry.
// Accepted issues keep their zero-based positions in original_indices, here {1, 3}. The omission
// for position 2 reads "Request 3" (1-based), while the log line calls it "Intent item 2".
TEST(StoryboardSelectionParse, IntentMapKeepsOriginalIndicesAndLogsRejections) {
  // Collects messages logged under the review's log target while it is in scope, for the contains
  // check below.
  tavro_test::LogCapture log(sel::kLogTarget);
  Json map = Json::array({Json(3), issue_json("heading", speech(0, 1), visual(0, 5)), Json::object(),
                          issue_json("legend", speech(2, 2), visual(10, 20))});
  auto plan = sel::validate_intent_map(map, 3, 100);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->issues.size(), 2u);
  EXPECT_EQ(plan->issues[1].target, "legend");
  EXPECT_EQ(plan->original_indices, (std::vector<std::uint64_t>{1, 3}));
  ASSERT_EQ(plan->omissions.size(), 2u);
  EXPECT_TRUE(plan->omissions[1].starts_with("Request 3: invalid intent-map entry: missing field `target`"));
  EXPECT_TRUE(log.contains("warning Intent item 2 rejected independently: invalid intent-map entry: missing field "
                           "`target`"));
  EXPECT_EQ(sel::to_json(plan->issues[0]), map[1]);  // written back with the same keys in the same order

  // A top-level object is rejected outright. An empty array gives an empty plan, not an error.
  EXPECT_FALSE(sel::validate_intent_map(Json::object(), 3, 100));
  auto empty = sel::validate_intent_map(Json::array(), 3, 100);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->issues.empty() && empty->omissions.empty());
}

// issue_picks checks a reply for issue 1 against the offered frames {3, 7, 12}. It returns frames
// in reply order and counts a repeated frame once; more than two distinct frames is an error. A
// pick is "unverified" unless target_verified is boolean true, evidence is a non-blank string and
// frame is an unsigned integer that was offered, so 7.0 and -3 fail. Elements that are not pick
// objects, or an issue_id that is not the integer 1, count as answering a different issue.
TEST(StoryboardSelectionParse, IssuePicks) {
  const std::vector<std::uint64_t> allowed{3, 7, 12};
  // Defaults make a valid pick, so each case overrides only the field it tests.
  auto pick = [](Json issue_id, Json frame, Json verified = true, Json evidence = "the legend") {
    return Json{{"issue_id", std::move(issue_id)}, {"frame", std::move(frame)},
                {"target_verified", std::move(verified)}, {"evidence", std::move(evidence)}};
  };
  struct Case {
    std::string name;
    Json reply;
    std::vector<std::uint64_t> picks;
    std::string error = {};
  };
  const std::string other = "Response answered a different issue";
  const std::string unverified = "Unverified or unoffered frame ID";
  const std::vector<Case> cases = {
      {"empty", Json::array(), {}},
      {"one", Json::array({pick(1, 7)}), {7}},
      {"same frame twice counts once", Json::array({pick(1, 12), pick(1, 12)}), {12}},
      {"two in reply order", Json::array({pick(1, 12), pick(1, 3)}), {12, 3}},
      {"three", Json::array({pick(1, 3), pick(1, 7), pick(1, 12)}), {}, "At most two frames per target"},
      {"not an array", Json{{"picks", Json::array()}}, {}, "Expected a picks array"},
      {"numbers", Json::array({3, 7}), {}, other},
      {"another issue", Json::array({pick(0, 7)}), {}, other},
      {"issue id as text", Json::array({pick("1", 7)}), {}, other},
      {"unverified", Json::array({pick(1, 7, false)}), {}, unverified},
      {"verified as text", Json::array({pick(1, 7, "true")}), {}, unverified},
      {"blank evidence", Json::array({pick(1, 7, true, "  ")}), {}, unverified},
      {"evidence missing", Json::array({Json{{"issue_id", 1}, {"frame", 7}, {"target_verified", true}}}), {},
       unverified},
      {"frame not offered", Json::array({pick(1, 5)}), {}, unverified},
      {"frame as float", Json::array({pick(1, 7.0)}), {}, unverified},
      {"frame negative", Json::array({pick(1, -3)}), {}, unverified},
  };
  for (const auto& c : cases) {
    auto picks = sel::issue_picks(c.reply, 1, allowed);
    if (c.error.empty()) {
      ASSERT_TRUE(picks) << c.name << ": " << picks.error();
      EXPECT_EQ(*picks, c.picks) << c.name;
    } else {
      ASSERT_FALSE(picks) << c.name;
      EXPECT_EQ(picks.error(), c.error) << c.name;
    }
  }
}

// The fallback group that final_groups puts in for issue k: no frames, with the fixed reason.
sel::ReviewedGroup standard_group(std::uint64_t k) {
  return {{k}, {}, "Final review for this target was missing or invalid; no unverified screenshot was substituted."};
}

// With picks {{3, 7}, {12}}, final_groups returns one group per issue, ordered by issue index
// rather than reply order. A reply group is kept only if it names exactly one issue, named nowhere
// else in the reply, with at most two frames, all from that issue's picks, and a non-blank reason.
// Any other issue gets standard_group, including one the reply leaves out. {3, 7, 3} fails on its
// three entries even though one is a repeat, and an empty frame list with a reason is kept.
TEST(StoryboardSelectionParse, FinalGroupsFallBackPerIssue) {
  const std::vector<std::vector<std::uint64_t>> picks{{3, 7}, {12}};
  auto group = [](Json issues, Json frames, std::string reason) {
    return Json{{"issues", std::move(issues)}, {"frames", std::move(frames)}, {"reason", std::move(reason)}};
  };
  struct Case {
    std::string name;
    Json reply;
    std::vector<sel::ReviewedGroup> groups;
  };
  const std::vector<Case> cases = {
      {"both stand", Json::array({group({1}, {12}, "legend"), group({0}, {3, 7}, "before and after")}),
       {{{0}, {3, 7}, "before and after"}, {{1}, {12}, "legend"}}},
      {"issue 0 named twice",
       Json::array({group({0}, {3}, "a"), group({0}, {7}, "b"), group({1}, Json::array(), "filler")}),
       {standard_group(0), {{1}, {}, "filler"}}},
      {"merged issues", Json::array({group({0, 1}, {3}, "one target")}), {standard_group(0), standard_group(1)}},
      {"frame of another issue", Json::array({group({0}, {12}, "x"), group({1}, {12}, "y")}),
       {standard_group(0), {{1}, {12}, "y"}}},
      {"three frames", Json::array({group({0}, {3, 7, 3}, "x")}), {standard_group(0), standard_group(1)}},
      {"blank reason", Json::array({group({0}, {3}, " "), group({1}, {12}, "y")}),
       {standard_group(0), {{1}, {12}, "y"}}},
      {"wrong types", Json::array({Json{{"issues", {0}}, {"frames", "3"}, {"reason", "x"}}, Json(5), Json::array()}),
       {standard_group(0), standard_group(1)}},
      {"empty", Json::array(), {standard_group(0), standard_group(1)}},
  };
  for (const auto& c : cases) {
    auto groups = sel::final_groups(c.reply, picks);
    EXPECT_EQ(groups, c.groups) << c.name;
    // Each output, including fallbacks, must pass groups_valid.
    EXPECT_TRUE(sel::groups_valid(groups, picks)) << c.name;
  }
}

// With picks {{3}, {}}, groups_valid needs each issue exactly once, one issue per group, no
// unknown index, and frames only from that issue's picks. The final check shows that group order
// does not matter.
TEST(StoryboardSelectionParse, GroupsValidRequiresEachIssueOnce) {
  const std::vector<std::vector<std::uint64_t>> picks{{3}, {}};
  const std::vector<std::pair<std::string, std::vector<sel::ReviewedGroup>>> invalid = {
      {"issue missing", {{{0}, {3}, "a"}}},
      {"issue twice", {{{0}, {3}, "a"}, {{0}, {}, "b"}, {{1}, {}, "c"}}},
      {"unknown issue", {{{0}, {3}, "a"}, {{1}, {}, "b"}, {{2}, {}, "c"}}},
      {"two issues in one group", {{{0, 1}, {3}, "a"}}},
      {"unpicked frame", {{{0}, {4}, "a"}, {{1}, {}, "b"}}},
  };
  for (const auto& [name, groups] : invalid) EXPECT_FALSE(sel::groups_valid(groups, picks)) << name;
  EXPECT_TRUE(sel::groups_valid(std::vector<sel::ReviewedGroup>{{{1}, {}, "b"}, {{0}, {3}, "a"}}, picks));
}

}  // namespace
