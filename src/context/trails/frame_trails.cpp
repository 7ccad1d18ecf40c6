#include "context/trails/frame_trails.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>

#include "context/image/jpeg.h"

namespace context::frame_trails {
namespace {

constexpr int kBlock = 16;
constexpr int kChannelTolerance = 30;
constexpr int kPixelsPerDifferingBlock = 32;
// A view survives two changed blocks (a caret, a clock, a hover highlight); the third ends it.
constexpr int kBlocksEndingAView = 3;
constexpr std::uint64_t kWindowReachMs = 1000;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Nearest neighbour, sampling each target pixel's centre; `out` keeps its buffer.
void sample(const image::Image& decoded, Fingerprint& out) {
  out.rgb.resize(static_cast<std::size_t>(kFingerprintWidth) * kFingerprintHeight * 3);
  std::vector<std::size_t> columns(kFingerprintWidth);
  for (int x = 0; x < kFingerprintWidth; ++x) {
    columns[static_cast<std::size_t>(x)] =
        static_cast<std::size_t>((2 * static_cast<std::int64_t>(x) + 1) * decoded.width / (2 * kFingerprintWidth)) * 4;
  }
  std::uint8_t* dst = out.rgb.data();
  for (int y = 0; y < kFingerprintHeight; ++y) {
    const auto row = static_cast<std::size_t>((2 * static_cast<std::int64_t>(y) + 1) * decoded.height /
                                              (2 * kFingerprintHeight));
    const std::uint8_t* src = decoded.pixels.data() + row * static_cast<std::size_t>(decoded.width) * 4;
    for (std::size_t column : columns) {
      dst[0] = src[column];
      dst[1] = src[column + 1];
      dst[2] = src[column + 2];
      dst += 3;
    }
  }
}

bool channel_differs(std::uint8_t a, std::uint8_t b) {
  return static_cast<std::uint8_t>(std::max(a, b) - std::min(a, b)) > kChannelTolerance;
}

bool block_differs(const Fingerprint& a, const Fingerprint& b, int bx, int by) {
  int differing = 0;
  for (int y = by * kBlock; y < (by + 1) * kBlock; ++y) {
    const std::size_t start = (static_cast<std::size_t>(y) * kFingerprintWidth + static_cast<std::size_t>(bx) * kBlock) * 3;
    const std::uint8_t* pa = a.rgb.data() + start;
    const std::uint8_t* pb = b.rgb.data() + start;
    for (int x = 0; x < kBlock; ++x, pa += 3, pb += 3) {
      const bool differs = channel_differs(pa[0], pb[0]) | channel_differs(pa[1], pb[1]) | channel_differs(pa[2], pb[2]);
      if (differs && ++differing > kPixelsPerDifferingBlock) return true;
    }
  }
  return false;
}

// Per frame, the first frame with the same bytes: a still screen gives the same JPEG frame after
// frame (and a blinking caret two of them), so a picture is decoded and compared once. Frames
// are matched by size first: hashing every frame would cost more than the comparisons, which
// stop early for different pictures.
std::vector<std::size_t> first_with_same_bytes(std::span<const capture_session::SessionFrame> frames) {
  std::unordered_map<std::size_t, std::vector<std::size_t>> by_size;
  std::vector<std::size_t> ids;
  ids.reserve(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    auto& same_size = by_size[frames[i].jpeg.size()];
    auto twin = std::ranges::find_if(same_size, [&](std::size_t j) { return std::ranges::equal(frames[j].jpeg, frames[i].jpeg); });
    if (twin != same_size.end()) {
      ids.push_back(*twin);
    } else {
      same_size.push_back(i);
      ids.push_back(i);
    }
  }
  return ids;
}

// Holds two fingerprints at a time, the view's reference and the frame looked at, so a long turn
// costs no more memory than a short one.
class ViewMatcher {
 public:
  explicit ViewMatcher(std::span<const capture_session::SessionFrame> frames)
      : frames_(frames), ids_(first_with_same_bytes(frames)) {}

  void start_view(std::size_t frame) {
    if (current_frame_ == frame) {
      std::swap(reference_, current_);
      reference_ok_ = current_ok_;
      current_frame_ = kNone;
    } else {
      reference_ok_ = std::nullopt;  // made when first needed
    }
    reference_frame_ = frame;
  }

  // Same bounds, both fingerprints made, fewer than three differing blocks.
  bool same_view(std::size_t frame) {
    if (frames_[frame].bounds != frames_[reference_frame_].bounds) return false;
    if (!reference_ok_) reference_ok_ = make(reference_frame_, reference_);
    if (!*reference_ok_) return false;
    const std::pair key(ids_[reference_frame_], ids_[frame]);
    if (key.first == key.second) return true;
    auto [at, added] = decided_.try_emplace(key, false);
    if (added) {
      current_ok_ = make(frame, current_);
      current_frame_ = frame;
      at->second = current_ok_ && differing_blocks(reference_, current_, kBlocksEndingAView) < kBlocksEndingAView;
    }
    return at->second;
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  bool make(std::size_t frame, Fingerprint& out) {
    if (!image::decode_jpeg_into(frames_[frame].jpeg, decoded_)) return false;
    sample(decoded_, out);
    return true;
  }

  std::span<const capture_session::SessionFrame> frames_;
  std::vector<std::size_t> ids_;
  image::Image decoded_;  // reused: a fresh buffer per frame costs its page faults every time
  Fingerprint reference_, current_;
  std::size_t reference_frame_ = 0, current_frame_ = kNone;
  std::optional<bool> reference_ok_;
  bool current_ok_ = false;
  // A blinking caret over a still view pairs the same two pictures again and again.
  std::map<std::pair<std::size_t, std::size_t>, bool> decided_;
};

TrailWindow view_window(std::span<const capture_session::SessionFrame> frames, std::size_t first, std::size_t last) {
  const std::uint64_t t_first = frames[first].timestamp_ms;
  const std::uint64_t t_last = frames[last].timestamp_ms;
  std::uint64_t lower = saturating_sub(t_first, kWindowReachMs);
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
  Fingerprint out;
  sample(decoded, out);
  return out;
}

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
  if (frames.empty()) return;
  windows.resize(frames.size());
  auto close_view = [&](std::size_t first, std::size_t last) {
    std::fill(windows.begin() + static_cast<std::ptrdiff_t>(first), windows.begin() + static_cast<std::ptrdiff_t>(last) + 1,
              view_window(frames, first, last));
  };
  ViewMatcher matcher(frames);
  matcher.start_view(0);
  std::size_t first = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (matcher.same_view(i)) continue;
    close_view(first, i - 1);
    first = i;
    matcher.start_view(i);
  }
  close_view(first, frames.size() - 1);
}

}  // namespace context::frame_trails
