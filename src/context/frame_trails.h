#pragma once
// Which frames of a turn show the same view of the screen, and which span of pointer movement
// belongs to each frame's view.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "context/capture_session.h"

namespace context::frame_trails {

// 256 × 144 RGB, 8 bits a channel, rows packed.
struct Fingerprint {
  std::vector<std::uint8_t> rgb;
};

// Nothing when the JPEG cannot be decoded.
[[nodiscard]] std::optional<Fingerprint> fingerprint(std::span<const std::uint8_t> jpeg);

// (lower, upper), both inclusive, milliseconds since the turn start.
using TrailWindow = std::pair<std::uint64_t, std::uint64_t>;

struct FrameTrails {
  FrameTrails() = default;
  // Decodes every frame: blocking work.
  explicit FrameTrails(std::span<const capture_session::SessionFrame> frames);

  std::vector<TrailWindow> windows;  // one per frame, in frame order
};

}  // namespace context::frame_trails
