#pragma once
// Which recorded moments show what the user talked about: the intent map asked of the hosted AI
// service, then the per-issue and final reviews, anchored to frames. The review never guesses: when
// it cannot finish, the storyboard goes without screenshots and the note says so.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "audio/timed_word.h"
#include "context/capture/capture_session.h"
#include "context/review/intent.h"
#include "context/review/storyboard_selection_types.h"
#include "core/runtime.h"
#include "storyboard/cloud/messages.h"

namespace app::pipeline {

inline constexpr std::size_t kMaxIntentIssues = 12;

struct VisualReview {
  std::string note;                     // one of the notes in system_context.h
  std::vector<std::string> omissions;   // per-request notes of the review
  std::optional<context::intent::IntentContext> intent;  // only with at least one scene
  std::optional<context::frame_trails::FrameTrails> trails;  // with the intent
};

// The text appended after the stage-1 image evidence.
[[nodiscard]] std::string intent_map_request_text(std::string_view indexed_transcript, std::uint64_t recording_stop_ms,
                                                  std::uint64_t timeline_end_ms);

// For a capture with at least one frame. `capture` and `words` must outlive the await; the frames
// are read where they lie, never copied as a whole. The review's requests and replies are kept in
// `replay_dir` when there is one. A review stopped by `cancelled` ends as one that could not
// finish.
[[nodiscard]] boost::asio::awaitable<VisualReview> review_visuals(
    core::Runtime& runtime, const cloud::MessagesClient& client,
    const context::capture_session::CaptureSessionData& capture, std::span<const audio::TimedWord> words,
    std::optional<std::filesystem::path> replay_dir = std::nullopt,
    context::storyboard_selection::CancelCheck cancelled = {});

}  // namespace app::pipeline
