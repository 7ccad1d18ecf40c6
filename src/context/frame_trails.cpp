/*
 * Splits a turn's frames into runs that show the same view, and gives every frame of a run one
 * shared time window for pointer movement. Each distinct JPEG is decoded once and sampled down to
 * a small RGB fingerprint. A frame stays in the current run while its bounds equal those of the
 * run's first frame and fewer than three 16-pixel blocks differ from that first frame's
 * fingerprint. A run's window reaches up to one second before its first timestamp and after its
 * last, cut at the midpoints to the neighbouring frames.
 */
#include "context/frame_trails.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "context/image/jpeg.h"

namespace context::frame_trails {
namespace {

constexpr int kBlock = 16;
// A pixel differs when any one of its three channels moves by more than this between the two
// fingerprints.
constexpr int kChannelTolerance = 30;
// A 16 × 16 block differs once more than 32 of its 256 pixels differ.
constexpr int kPixelsPerDifferingBlock = 32;
// A view survives two changed blocks (a caret, a clock, a hover highlight); the third ends it.
constexpr int kBlocksEndingAView = 3;
// The farthest a view's window reaches before its first frame or after its last, used when no
// neighbouring frame is nearer.
constexpr std::uint64_t kWindowReachMs = 1000;

// Clamps at the maximum instead of wrapping, so the upper bound never falls below t_last.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Gives zero instead of wrapping: for a frame at 400 ms, 400 minus 1000 gives 0.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Nearest neighbour, sampling each target pixel's centre.
Fingerprint sample(const image::Image& decoded) {
  Fingerprint out;
  out.rgb.resize(static_cast<std::size_t>(kFingerprintWidth) * kFingerprintHeight * 3);
  std::vector<std::size_t> columns(kFingerprintWidth);
  for (int x = 0; x < kFingerprintWidth; ++x) {
    // Centre sampling picks source column (2x+1)·W/(2·kFingerprintWidth), times 4 for the RGBA
    // bytes. For example, a 2560-wide frame and a 256-wide fingerprint map column 0 to source
    // column 5.
    columns[static_cast<std::size_t>(x)] =
        static_cast<std::size_t>((2 * static_cast<std::int64_t>(x) + 1) * decoded.width / (2 * kFingerprintWidth)) * 4;
  }
  std::uint8_t* dst = out.rgb.data();
  for (int y = 0; y < kFingerprintHeight; ++y) {
    const auto row = static_cast<std::size_t>((2 * static_cast<std::int64_t>(y) + 1) * decoded.height /
                                              (2 * kFingerprintHeight));
    const std::uint8_t* src = decoded.pixels.data() + row * static_cast<std::size_t>(decoded.width) * 4;
    for (std::size_t column : columns) {
      // Only the first three bytes of each RGBA pixel are kept.
      dst[0] = src[column];
      dst[1] = src[column + 1];
      dst[2] = src[column + 2];
      dst += 3;
    }
  }
  return out;
}

// bx and by index blocks, not pixels. The scan stops as soon as the block is known to differ.
bool block_differs(const Fingerprint& a, const Fingerprint& b, int bx, int by) {
  int differing = 0;
  for (int y = by * kBlock; y < (by + 1) * kBlock; ++y) {
    const std::size_t start = (static_cast<std::size_t>(y) * kFingerprintWidth + static_cast<std::size_t>(bx) * kBlock) * 3;
    const std::uint8_t* pa = a.rgb.data() + start;
    const std::uint8_t* pb = b.rgb.data() + start;
    for (int x = 0; x < kBlock; ++x, pa += 3, pb += 3) {
      const bool differs = std::abs(pa[0] - pb[0]) > kChannelTolerance || std::abs(pa[1] - pb[1]) > kChannelTolerance ||
                           std::abs(pa[2] - pb[2]) > kChannelTolerance;
      if (differs && ++differing > kPixelsPerDifferingBlock) return true;
    }
  }
  return false;
}

// The fingerprint of every frame, decoding each distinct JPEG once: a still screen gives the
// same bytes frame after frame (and a blinking caret two sets of them), and decoding is nearly
// all of the cost.
class Fingerprints {
 public:
  explicit Fingerprints(std::span<const capture_session::SessionFrame> frames) {
    // The keys view the frames' own JPEG bytes, and the map lives only inside this constructor.
    std::unordered_map<std::string_view, std::size_t> seen;
    image::Image decoded;
    index_.reserve(frames.size());
    for (const auto& frame : frames) {
      const std::string_view bytes(reinterpret_cast<const char*>(frame.jpeg.data()), frame.jpeg.size());
      // try_emplace leaves an existing entry alone, so a repeated JPEG gets the slot of its first
      // occurrence and is not decoded again.
      auto [at, added] = seen.try_emplace(bytes, unique_.size());
      if (added) {
        // A JPEG that fails to decode gets an empty slot, and every frame with the same bytes
        // shares it.
        unique_.push_back(image::decode_jpeg_into(frame.jpeg, decoded) ? std::optional(sample(decoded)) : std::nullopt);
      }
      index_.push_back(at->second);
    }
  }
  [[nodiscard]] const std::optional<Fingerprint>& operator[](std::size_t frame) const { return unique_[index_[frame]]; }

 private:
  std::vector<std::optional<Fingerprint>> unique_;
  std::vector<std::size_t> index_;
};

// Example: with frames at 0, 500 and 2000 ms and a view made of the 500 ms frame alone, lower =
// max(0, 500 − 250) = 250 and upper = min(1500, 500 + 750) = 1250.
TrailWindow view_window(std::span<const capture_session::SessionFrame> frames, std::size_t first, std::size_t last) {
  const std::uint64_t t_first = frames[first].timestamp_ms;
  const std::uint64_t t_last = frames[last].timestamp_ms;
  std::uint64_t lower = saturating_sub(t_first, kWindowReachMs);
  // Half the gap to the previous frame, so two neighbouring views split the time between them.
  if (first > 0) lower = std::max(lower, t_first - saturating_sub(t_first, frames[first - 1].timestamp_ms) / 2);
  std::uint64_t upper = saturating_add(t_last, kWindowReachMs);
  if (last + 1 < frames.size()) {
    upper = std::min(upper, saturating_add(t_last, saturating_sub(frames[last + 1].timestamp_ms, t_last) / 2));
  }
  return {lower, upper};
}

}  // namespace

std::optional<Fingerprint> fingerprint(std::span<const std::uint8_t> jpeg) {
  image::Image decoded;
  if (!image::decode_jpeg_into(jpeg, decoded)) return std::nullopt;
  return sample(decoded);
}

// Blocks are counted row by row, and counting stops at limit, so a result equal to limit means "at
// least limit".
int differing_blocks(const Fingerprint& a, const Fingerprint& b, int limit) {
  int differing = 0;
  for (int by = 0; by < kFingerprintHeight / kBlock; ++by) {
    for (int bx = 0; bx < kFingerprintWidth / kBlock; ++bx) {
      if (block_differs(a, b, bx, by) && ++differing >= limit) return differing;
    }
  }
  return differing;
}

FrameTrails::FrameTrails(std::span<const capture_session::SessionFrame> frames) {
  // No frames leaves windows empty.
  if (frames.empty()) return;
  const Fingerprints fingerprints(frames);
  windows.resize(frames.size());
  auto close_view = [&](std::size_t first, std::size_t last) {
    std::fill(windows.begin() + static_cast<std::ptrdiff_t>(first), windows.begin() + static_cast<std::ptrdiff_t>(last) + 1,
              view_window(frames, first, last));
  };
  std::size_t first = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    // Each frame is compared with the first frame of its run, not the previous frame, so slow
    // drift still ends a view once three blocks have changed against its start.
    const auto& reference = fingerprints[first];
    const auto& current = fingerprints[i];
    // A missing fingerprint on either side is never the same view, so an undecodable frame always
    // forms a run of its own.
    const bool same_view = frames[i].bounds == frames[first].bounds && reference && current &&
                           differing_blocks(*reference, *current, kBlocksEndingAView) < kBlocksEndingAView;
    if (same_view) continue;
    close_view(first, i - 1);
    first = i;
  }
  // The last open run is closed here; a single frame makes a run of one.
  close_view(first, frames.size() - 1);
}

}  // namespace context::frame_trails
