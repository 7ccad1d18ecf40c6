#pragma once
// The storyboard's context lines: where the user was working, and why screenshots are missing
// when they are.
#include <span>
#include <string>

#include "context/accessibility/accessibility.h"

namespace app::pipeline {

inline constexpr const char* kNoFramesNote = "No screen frames were captured for this recording.";
inline constexpr const char* kReviewFailedNote =
    "AI visual review could not finish. Screenshots were omitted rather than guessing. Please retry; Tavro uses "
    "included AI access, so no personal API key is needed.";
inline constexpr const char* kScenesNote = "Only the selected relevant frames are included.";
inline constexpr const char* kNothingRelevantNote =
    "Visual review found no confidently relevant frame; unrelated screenshots were omitted.";
inline constexpr const char* kUnverifiedNote =
    "The requested screenshots could not be verified. See the per-request review notes below.";

// One "- …" line per known fact, each ending in a line feed; the review note only when the
// storyboard has no screenshot; one line per omission note.
[[nodiscard]] std::string system_context_text(const context::accessibility::ContextSnapshot& snapshot,
                                              bool has_shots, std::string_view review_note,
                                              std::span<const std::string> omissions);

}  // namespace app::pipeline
