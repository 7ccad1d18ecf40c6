#pragma once
// Which frames of a turn show the same view of the screen, and which span of pointer movement
// belongs to each frame's view.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "context/capture/capture_session.h"

namespace context::frame_trails {

inline constexpr int kFingerprintWidth = 256, kFingerprintHeight = 144;

// 256 × 144 RGB, 8 bits a channel, rows packed.
struct Fingerprint {
  std::vector<std::uint8_t> rgb;
};

// Nothing when the JPEG cannot be decoded.
[[nodiscard]] std::optional<Fingerprint> fingerprint(std::span<const std::uint8_t> jpeg);

// How many 16 × 16 blocks differ, counted up to `limit` and no further: a pixel differs when one
// of its channels differs by more than 30, a block when more than 32 of its pixels do.
[[nodiscard]] int differing_blocks(const Fingerprint& a, const Fingerprint& b, int limit);

// (lower, upper), both inclusive, milliseconds since the turn start.
using TrailWindow = std::pair<std::uint64_t, std::uint64_t>;

struct FrameTrails {
  FrameTrails() = default;
  // Decodes every frame: blocking work. Frames with the same bytes are decoded once.
  explicit FrameTrails(std::span<const capture_session::SessionFrame> frames);

  std::vector<TrailWindow> windows;  // one per frame, in frame order
};

}  // namespace context::frame_trails
