#pragma once
// Which recorded frames show what the user talked about, decided with the hosted AI service in
// three stages and checked in code at every step. The storyboard pipeline asks stage 1 (the intent
// map) itself with `indexed_transcript`, `sample`, `evidence` and `ask`, and hands the answer
// here: each issue is then reviewed alone against its candidate frames, and all picks together in
// a final review. An issue without verified evidence gets an omission note, never a screenshot.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "audio/timed_word.h"
#include "context/capture/capture_session.h"
#include "context/trails/frame_trails.h"
#include "context/review/storyboard_selection_ask.h"
#include "context/review/storyboard_selection_evidence.h"
#include "context/review/storyboard_selection_parse.h"
#include "context/review/storyboard_selection_prompts.h"
#include "context/review/storyboard_selection_timeline.h"
#include "context/review/storyboard_selection_types.h"
#include "core/json.h"
#include "core/runtime.h"
#include "storyboard/cloud/messages.h"

namespace context::storyboard_selection {

// Stages 2 and 3 for the stage-1 value. Nothing when the review failed as a whole: the intent map
// is not an array, the final review could not be prepared or yielded nothing, or `cancelled`
// said so before a request. Everything referenced must outlive the await; `replay_dir` absent
// means nothing is written.
[[nodiscard]] boost::asio::awaitable<std::optional<Selection>> select_from_intent_map(
    core::Runtime& runtime, core::Json intent_map, std::span<const audio::TimedWord> words,
    std::span<const capture_session::SessionFrame> frames, std::span<const capture_session::CursorPoint> cursor_points,
    std::span<const capture_session::SourceSample> sources, const frame_trails::FrameTrails& trails,
    std::uint64_t recording_duration_ms, const cloud::MessagesClient& client,
    std::optional<std::filesystem::path> replay_dir, CancelCheck cancelled = {});

// Anchors for the frames the final review kept (sorted by start), and a note for every group left
// without frames. Nothing unless the groups account for every issue once with picked frames only.
[[nodiscard]] std::optional<Selection> selection_from_review(std::span<const ReviewedGroup> groups,
                                                             std::span<const std::vector<std::uint64_t>> picks,
                                                             std::span<const Issue> issues,
                                                             std::span<const audio::TimedWord> words,
                                                             std::span<const capture_session::SessionFrame> frames,
                                                             std::span<const capture_session::SourceSample> sources);

}  // namespace context::storyboard_selection
