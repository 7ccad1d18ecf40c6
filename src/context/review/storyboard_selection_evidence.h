#pragma once
// The frames as the service sees them: each with the pointer's movement drawn on and a text saying
// when and where it was taken, and in stages 2 and 3 also the clean capture beside it.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "context/capture/capture_session.h"
#include "context/trails/frame_trails.h"
#include "core/runtime.h"
#include "storyboard/cloud/messages.h"

namespace context::storyboard_selection {

// Longer side of the annotated thumbnails per stage.
inline constexpr std::uint32_t kIntentMapSide = 768;
inline constexpr std::uint32_t kIssueSide = 1200;
inline constexpr std::uint32_t kFinalSide = 1000;

// A cursor point further than this from a frame was not on screen in it.
inline constexpr std::uint64_t kCursorMatchMs = 150;

using Blocks = std::vector<cloud::ContentBlock>;

// A text and an annotated thumbnail per frame, in the order given; nothing when any frame cannot be
// drawn or shrunk. One blocking-pool job per frame, all running at once. Everything referenced
// must outlive the await.
[[nodiscard]] boost::asio::awaitable<std::optional<Blocks>> evidence(
    core::Runtime& runtime, std::vector<std::uint64_t> frame_ids,
    std::span<const capture_session::SessionFrame> frames, std::span<const capture_session::CursorPoint> cursor_points,
    const frame_trails::FrameTrails& trails, std::span<const capture_session::SourceSample> sources,
    std::uint32_t max_side);

// Per frame: the clean capture as recorded, then its annotated copy from `evidence_blocks` (what
// `evidence` made for the same IDs, taken over rather than copied). Nothing when those blocks do
// not pair up with the IDs.
[[nodiscard]] std::optional<Blocks> paired_frames(std::span<const std::uint64_t> frame_ids,
                                                  std::span<const capture_session::SessionFrame> frames,
                                                  Blocks evidence_blocks);

}  // namespace context::storyboard_selection
