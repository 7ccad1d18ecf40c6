#pragma once
// The texts the review sends alongside the frames. Frame and issue IDs in them are the original
// ones; the service is told never to renumber.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace context::storyboard_selection::prompts {

// "[3, 7, 12]"
[[nodiscard]] std::string id_list(std::span<const std::uint64_t> ids);
// "[[12], [], [3, 18]]"
[[nodiscard]] std::string id_lists(std::span<const std::vector<std::uint64_t>> lists);

[[nodiscard]] std::string evidence(std::uint64_t frame_id, std::uint64_t timestamp_ms, std::string_view source,
                                   std::uint64_t trail_first_ms, std::uint64_t trail_last_ms);
[[nodiscard]] std::string clean(std::uint64_t frame_id, std::uint64_t timestamp_ms);
[[nodiscard]] std::string overlay(std::uint64_t frame_id, std::string_view evidence_text);

// Stage 2: what to review, how to answer, and how to mend an invalid answer.
[[nodiscard]] std::string issue_head(std::uint64_t issue_id, std::string_view spoken_reference,
                                     std::string_view full_speech, const core::Json& issue,
                                     const core::Json& other_issues);
[[nodiscard]] std::string issue_tail(std::uint64_t issue_id, std::span<const std::uint64_t> candidates);
[[nodiscard]] std::string issue_repair(std::string_view error, std::uint64_t issue_id,
                                       std::span<const std::uint64_t> candidates);

// Stage 3.
[[nodiscard]] std::string final_review(std::string_view indexed_transcript, std::string_view intent_map,
                                       std::span<const std::vector<std::uint64_t>> picks,
                                       const core::Json& findings);

}  // namespace context::storyboard_selection::prompts
