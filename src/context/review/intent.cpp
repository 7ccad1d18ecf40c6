/*
 * Turns timed phrase anchors into focus clusters tied to session frames, then renders each cluster
 * as an annotated screenshot. resolve_intent_anchored shifts each span by an offset and drops
 * blank phrases. It keeps a given frame index, or else picks the frame nearest the span's
 * midpoint. focus_screenshots resolves the frame the same way and narrows that frame's trail
 * window to the cluster's span. It then draws the cursor points inside that window onto the
 * frame's JPEG.
 */
#include "context/review/intent.h"

#include <algorithm>
#include <string_view>

#include "context/trails/cursor_annotation.h"
#include "context/trails/frame_trails.h"
#include "core/log.h"

namespace context::intent {
namespace {

using capture_session::CursorPoint;
using capture_session::SessionFrame;

spdlog::logger& log() { return core::log::logger("tavro_lib::context::intent"); }

// Blank means only space or tab through carriage return. An empty phrase counts as blank, since
// all_of holds on an empty range.
bool is_blank(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Absolute difference of unsigned values, taken without wrapping.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// Of several, the first with the smallest distance.
template <typename T>
std::size_t nearest_index(std::span<const T> items, std::uint64_t at) {
  // Ties keep the earlier index because the comparison is strict. An empty span returns 0, so each
  // caller checks for emptiness first.
  std::size_t best = 0;
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (distance(items[i].timestamp_ms, at) < distance(items[best].timestamp_ms, at)) best = i;
  }
  return best;
}

// The middle of a span without overflowing near the 64-bit limit.
std::uint64_t midpoint(std::uint64_t start, std::uint64_t end) { return start / 2 + end / 2 + (start % 2 + end % 2) / 2; }

// For span 1000..3000 the midpoint is 2000; frames at 1500 and 2500 are both 500 away, so index 0
// is chosen.
std::optional<std::size_t> frame_for_span(std::span<const SessionFrame> frames, std::uint64_t start, std::uint64_t end) {
  if (frames.empty()) return std::nullopt;
  if (frames.size() == 1) return 0;
  return nearest_index(frames, midpoint(start, end));
}

// Clamps at UINT64_MAX instead of wrapping, so a huge offset cannot put end before start.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace

// A given frame_index is kept without a range check; focus_screenshots skips it if it is out of
// range.
IntentContext resolve_intent_anchored(std::span<const Anchor> anchors, std::span<const SessionFrame> frames,
                                      std::uint64_t offset_ms) {
  IntentContext context;
  for (const Anchor& anchor : anchors) {
    if (is_blank(anchor.phrase)) continue;
    const std::uint64_t start = saturating_add(anchor.start, offset_ms);
    // With offset 500, an inverted anchor 100..50 becomes 600..600: an empty span at its start.
    const std::uint64_t end = std::max(saturating_add(anchor.end, offset_ms), start);
    const auto frame = anchor.frame_index ? anchor.frame_index : frame_for_span(frames, start, end);
    context.clusters.push_back(FocusCluster{frame, anchor.phrase, anchor.source, start, end});
  }
  log().info("Intent resolved (anchored): {} spans", context.clusters.size());
  return context;
}

// Builds the trails on every call; the other overload lets a caller reuse one FrameTrails.
std::vector<FocusScreenshot> IntentContext::focus_screenshots(std::span<const SessionFrame> frames,
                                                              std::span<const CursorPoint> cursor_points) const {
  if (frames.empty()) return {};
  return focus_screenshots(frames, cursor_points, frame_trails::FrameTrails(frames));
}

std::vector<FocusScreenshot> IntentContext::focus_screenshots(std::span<const SessionFrame> frames,
                                                              std::span<const CursorPoint> cursor_points,
                                                              const frame_trails::FrameTrails& trails) const {
  std::vector<FocusScreenshot> shots;
  // Trails must hold one window per frame; on a mismatch no screenshot is made at all.
  if (frames.empty() || trails.windows.size() != frames.size()) return shots;
  for (const FocusCluster& cluster : clusters) {
    const auto index = cluster.frame_index ? cluster.frame_index : frame_for_span(frames, cluster.start, cluster.end);
    if (!index || *index >= frames.size()) continue;
    const SessionFrame& frame = frames[*index];

    // The window is narrowed only when it overlaps the cluster. Window 1000..5000 with cluster
    // 2000..3000 gives 2000..3000, but with cluster 6000..7000 the full window stays.
    auto [lower, upper] = trails.windows[*index];
    if (lower <= cluster.end && cluster.start <= upper) {
      lower = std::max(lower, cluster.start);
      upper = std::min(upper, cluster.end);
    }
    std::vector<CursorPoint> trail;
    std::ranges::copy_if(cursor_points, std::back_inserter(trail),
                         [&](const CursorPoint& p) { return p.timestamp_ms >= lower && p.timestamp_ms <= upper; });
    // The cursor is the point nearest the frame's time, or a default point when there are none.
    const CursorPoint cursor = cursor_points.empty() ? CursorPoint{} : cursor_points[nearest_index(cursor_points, frame.timestamp_ms)];

    auto annotated = cursor_annotation::annotate_with_cursor_trail(frame.jpeg, trail, cursor, frame.bounds.x,
                                                                   frame.bounds.y, frame.bounds.width);
    // If annotation yields nothing, the plain JPEG is copied, so every resolvable cluster yields
    // one shot.
    shots.push_back(FocusScreenshot{annotated ? std::move(*annotated) : frame.jpeg});
  }
  return shots;
}

}  // namespace context::intent
