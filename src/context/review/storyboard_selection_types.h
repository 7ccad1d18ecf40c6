#pragma once
// What the selection review reads from the hosted AI service and what it hands the storyboard
// pipeline. Frame IDs are indices into the turn's frame list, issue IDs indices into the accepted
// issues, word indices indices into the turn's words; all count from 0.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "context/review/intent.h"
#include "core/json.h"

namespace context::storyboard_selection {

// Word indices, both inclusive.
struct SpeechRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const SpeechRange&) const = default;
};

// Milliseconds since the turn start.
struct VisualRange {
  std::uint64_t from_ms = 0;
  std::uint64_t to_ms = 0;
  bool operator==(const VisualRange&) const = default;
};

// One distinct target of the user's request, as the intent map names it.
struct Issue {
  std::string target;
  std::string observation;
  std::string requested_change;
  std::vector<SpeechRange> speech_ranges;
  std::vector<VisualRange> visual_ranges;
  std::string uncertainty;
  bool operator==(const Issue&) const = default;
};

struct IntentPlan {
  std::vector<Issue> issues;
  std::vector<std::uint64_t> original_indices;  // each issue's index in the service's array
  std::vector<std::string> omissions;
};

// An element of a per-issue reply.
struct Pick {
  std::uint64_t issue_id = 0;
  std::uint64_t frame = 0;
  bool target_verified = false;
  std::string evidence;
};

// An element of the final-review reply.
struct ReviewedGroup {
  std::vector<std::uint64_t> issues;
  std::vector<std::uint64_t> frames;
  std::string reason;
  bool operator==(const ReviewedGroup&) const = default;
};

using Anchor = intent::Anchor;

// True once the task the review works for was cancelled. Asked before each round of evidence and
// each request, the points where stopping still saves work; empty means never cancelled.
using CancelCheck = std::function<bool()>;

struct Selection {
  std::vector<Anchor> anchors;  // ordered by start
  std::vector<std::string> omissions;
};

// The six keys of an issue, in this order.
[[nodiscard]] core::Json to_json(const Issue& issue);
[[nodiscard]] core::Json to_json(const ReviewedGroup& group);

}  // namespace context::storyboard_selection
