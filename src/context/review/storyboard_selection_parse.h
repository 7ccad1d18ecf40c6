#pragma once
// Reading and checking the hosted AI service's replies. Every reply is outside input: anything
// malformed, truncated, oversized, wrongly typed or out of range ends as an error text or a note,
// never as a frame that was not asked for.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/review/storyboard_selection_types.h"
#include "core/json.h"
#include "core/result.h"

namespace context::storyboard_selection {

inline constexpr std::string_view kLogTarget = "tavro_lib::context::storyboard_selection";

inline constexpr std::string_view kIntentMapStage = "01-intent-map";
inline constexpr std::string_view kFinalReviewStage = "03-final-review";

// Replies are capped at 3500 output tokens, some 15 KB of text: anything far beyond that did not
// come from the service and is refused before parsing.
inline constexpr std::size_t kMaxReplyBytes = 1 << 20;
// Reply values are written back into later prompts, and writing JSON recurses once per level.
inline constexpr std::size_t kMaxReplyDepth = 64;

// One JSON value from the reply text, bare (anything after it ignored) or inside a ```json fence.
[[nodiscard]] core::Result<core::Json> parse_review_value(std::string_view text);

// The reply value of a stage: a top-level array, or for the final review also a single
// {"groups": […]} or {"document_objects": […]} envelope.
[[nodiscard]] core::Result<core::Json> parse_stage_response(std::string_view text, std::string_view stage);

// An issue object with all six keys; the error is the reader's message.
[[nodiscard]] core::Result<Issue> read_issue(const core::Json& value);
[[nodiscard]] core::Result<ReviewedGroup> read_reviewed_group(const core::Json& value);

// The accepted issues of a stage-1 value and a note for every dropped element; nothing when the
// value is not an array. `timeline_end_ms` bounds where a visual range may start.
[[nodiscard]] std::optional<IntentPlan> validate_intent_map(const core::Json& value, std::size_t word_count,
                                                            std::uint64_t timeline_end_ms);

// The frames a stage-2 reply picked for `issue_id`, each once, in reply order.
[[nodiscard]] core::Result<std::vector<std::uint64_t>> issue_picks(const core::Json& value, std::uint64_t issue_id,
                                                                  std::span<const std::uint64_t> allowed_frames);

// One group per issue from a final-review array: the service's own where it is the only element
// naming that issue and holds up, otherwise the standard empty group (logged).
[[nodiscard]] std::vector<ReviewedGroup> final_groups(const core::Json& reply,
                                                      std::span<const std::vector<std::uint64_t>> picks);

// Whether `groups` account for each of `issue_count` issues exactly once with picked frames only
// and a reason.
[[nodiscard]] bool groups_valid(std::span<const ReviewedGroup> groups,
                                std::span<const std::vector<std::uint64_t>> picks);

}  // namespace context::storyboard_selection
