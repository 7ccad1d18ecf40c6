#pragma once
// What each fuzz target does with one input, shared with the unit test that replays the seed
// corpora in every test run. Besides not crashing, each checks the promise its parser makes to
// the review: nothing outside the offered frames, the word count or the timeline gets through.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "context/review/storyboard_selection.h"

namespace selection_fuzz {

namespace sel = context::storyboard_selection;

inline void require(bool holds) {
  if (!holds) std::abort();
}

inline bool among(const std::vector<std::uint64_t>& allowed, std::uint64_t id) {
  return std::ranges::find(allowed, id) != allowed.end();
}

// A turn of twelve words and thirteen frames, 500 ms apart.
struct Fixture {
  std::vector<audio::TimedWord> words;
  std::vector<context::capture_session::SessionFrame> frames;
  std::vector<context::capture_session::SourceSample> sources;
  std::vector<sel::Issue> issues;
  std::vector<std::vector<std::uint64_t>> picks{{3, 7}, {12}, {}};
  static constexpr std::uint64_t kTimelineEndMs = 6000;

  Fixture() {
    for (std::uint64_t i = 0; i < 12; ++i) words.push_back({"word" + std::to_string(i), i * 400, i * 400 + 300});
    for (std::uint64_t i = 0; i < 13; ++i) frames.push_back({{}, i * 500, {}});
    sources.push_back({"Editor", "notes.txt", std::nullopt, 0});
    sources.push_back({"Browser", "Docs", "https://example.com/doc", 4000});
    for (std::uint64_t i = 0; i < picks.size(); ++i) {
      issues.push_back(
          {"target " + std::to_string(i), "", "", {{i * 4, i * 4 + 3}}, {{i * 2000, i * 2000 + 1000}}, ""});
    }
  }
};

inline const Fixture& fixture() {
  static const Fixture instance;
  return instance;
}

inline void review_value(std::string_view text) {
  (void)sel::parse_review_value(text);
  for (std::string_view stage :
       {sel::kIntentMapStage, std::string_view("02-issue-0-attempt-0"), sel::kFinalReviewStage}) {
    // The final review's envelope is unwrapped too.
    auto value = sel::parse_stage_response(text, stage);
    if (value) require(value->is_array());
  }
}

inline void intent_map(std::string_view text) {
  auto value = sel::parse_stage_response(text, sel::kIntentMapStage);
  if (!value) return;
  const auto& f = fixture();
  auto plan = sel::validate_intent_map(*value, f.words.size(), Fixture::kTimelineEndMs);
  require(plan.has_value());
  require(plan->issues.size() + plan->omissions.size() == value->size());
  require(plan->issues.size() == plan->original_indices.size());
  for (const auto& issue : plan->issues) {
    require(!issue.speech_ranges.empty() && !issue.visual_ranges.empty());
    for (const auto& r : issue.speech_ranges) require(r.start <= r.end && r.end < f.words.size());
    for (const auto& r : issue.visual_ranges) require(r.from_ms <= r.to_ms && r.from_ms <= Fixture::kTimelineEndMs);
    // Accepted issues go into later prompts and captions.
    (void)sel::caption(issue.speech_ranges, f.words);
    (void)sel::candidates(issue, f.frames);
    (void)core::to_compact(sel::to_json(issue));
  }
}

inline void issue_picks(std::string_view text) {
  auto value = sel::parse_stage_response(text, "02-issue-1-attempt-0");
  if (!value) return;
  const std::vector<std::uint64_t> allowed{3, 7, 12};
  auto picks = sel::issue_picks(*value, 1, allowed);
  if (!picks) return;
  require(picks->size() <= 2);
  for (auto frame : *picks) require(among(allowed, frame));
  (void)core::to_compact(*value);  // the accepted reply becomes a finding in the final prompt
}

inline void final_review(std::string_view text) {
  auto value = sel::parse_stage_response(text, sel::kFinalReviewStage);
  if (!value) return;
  const auto& f = fixture();
  auto groups = sel::final_groups(*value, f.picks);
  require(groups.size() == f.picks.size());
  require(sel::groups_valid(groups, f.picks));
  auto selection = sel::selection_from_review(groups, f.picks, f.issues, f.words, f.frames, f.sources);
  require(selection.has_value());
  for (const auto& anchor : selection->anchors) {
    require(anchor.frame_index.has_value());
    bool picked = std::ranges::any_of(f.picks, [&](const auto& p) { return among(p, *anchor.frame_index); });
    require(picked);
  }
}

}  // namespace selection_fuzz
