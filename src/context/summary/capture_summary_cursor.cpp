// The pointer's part of the capture summary: where it moved, what it clicked near and where it
// rested, tied to the text that was on screen at those moments.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "context/summary/capture_summary.h"
#include "context/summary/capture_summary_chars.h"

namespace context::capture_summary {

namespace {

using capture_session::CursorEventType;
using capture_session::CursorPoint;

// A pointer held within this radius for at least this long is a rest worth naming.
constexpr double kDwellRadius = 50.0;
constexpr std::uint64_t kMinDwellMs = 1000;
// A rest this close to the one before is the same spot, not a second one.
constexpr double kDistinctZoneDistance = 100.0;
// Only the longest rests are kept, after sorting by duration.
constexpr std::size_t kMaxZones = 3;
// The count in the click sentence still includes every click; only this many are spelled out.
constexpr std::size_t kMaxClicksDescribed = 5;
// Spreads that tell a still pointer from a small gesture from a sweep across the screen.
constexpr double kStillSpread = 100.0;
// A spread this large on either axis counts as a sweep, even when the other axis is still.
constexpr double kAcrossSpread = 400.0;

// A run of consecutive points that all lie within kDwellRadius of the run's first point. The
// centre is the mean of the run, and the duration runs from its first to its last timestamp.
struct DwellZone {
  std::vector<std::string> nearby_ocr_lines;
  double center_x = 0, center_y = 0;
  std::uint64_t duration_ms = 0;
  std::uint64_t start_ms = 0;
};

// One Click point, with the lines of frame text estimated to lie near its height.
struct ClickEvent {
  std::vector<std::string> nearby_ocr_lines;
  double x = 0, y = 0;
  std::uint64_t timestamp_ms = 0;
};

double distance(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by); }

// Half-way cases away from zero, and never "-0".
std::string whole(double value) { return fmt::format("{:.0f}", std::round(value) + 0.0); }

// Example: 1500 ms gives "1.5".
std::string seconds(std::uint64_t ms) { return fmt::format("{:.1f}", static_cast<double>(ms) / 1000.0); }

std::string in_quotes(std::string_view line) { return fmt::format("\"{}\"", line); }

// "1500ms" → 1500; anything else (the "Before speaking" excerpt included) → nothing.
std::optional<std::uint64_t> label_time(std::string_view label) {
  if (!label.ends_with("ms")) return std::nullopt;
  label.remove_suffix(2);
  // Only plain digits are accepted, so signs, spaces and "ms" alone are rejected before parsing.
  if (label.empty() || !std::ranges::all_of(label, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t ms = 0;
  const auto [end, error] = std::from_chars(label.data(), label.data() + label.size(), ms);
  // from_chars reports out-of-range for digit strings too large for uint64, which are then treated
  // as untimed.
  if (error != std::errc{} || end != label.data() + label.size()) return std::nullopt;
  return ms;
}

std::uint64_t time_apart(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// The longest excerpt stands in when no excerpt carries a time; the later one on equal length.
std::string_view fallback_text(std::span<const OcrExcerpt> excerpts) {
  // Returns an empty view when there are no excerpts. Because the comparison is >=, the later of
  // two equally long excerpts wins.
  std::string_view longest;
  std::size_t longest_chars = 0;
  for (const auto& excerpt : excerpts) {
    const std::size_t n = chars::count(excerpt.text);
    if (n >= longest_chars) {
      longest = excerpt.text;
      longest_chars = n;
    }
  }
  return longest;
}

// The text of the timed excerpt nearest to `at_ms`, the earlier one on a tie.
std::string_view text_at(std::span<const OcrExcerpt> excerpts, std::uint64_t at_ms, std::string_view fallback) {
  // The returned view points into an excerpt's text or the fallback, so the excerpts must outlive
  // its use.
  std::optional<std::uint64_t> best_gap;
  std::string_view best = fallback;
  for (const auto& excerpt : excerpts) {
    const auto ms = label_time(excerpt.label);
    if (!ms) continue;
    const std::uint64_t gap = time_apart(*ms, at_ms);
    // The strict comparison keeps the earlier excerpt on equal gaps; with no timed excerpt the
    // fallback is returned.
    if (!best_gap || gap < *best_gap) {
      best_gap = gap;
      best = excerpt.text;
    }
  }
  return best;
}

// Scans points greedily and in time order. Each run is measured against its first point rather
// than its neighbour, and the next run starts after it, so runs never overlap. Example: (100,100)
// at 0 ms, (120,110) at 600 ms, (130,100) at 1200 ms and then (400,400) form one 1200 ms rest
// centred near (117,103).
std::vector<DwellZone> dwell_zones(std::span<const CursorPoint> points) {
  std::vector<DwellZone> zones;
  std::size_t i = 0;
  while (i < points.size()) {
    std::size_t k = i;
    while (k + 1 < points.size() && distance(points[k + 1].x, points[k + 1].y, points[i].x, points[i].y) <= kDwellRadius) {
      ++k;
    }
    const std::uint64_t start = points[i].timestamp_ms;
    // Guards against timestamps that go backwards, which would otherwise wrap to a huge duration.
    const std::uint64_t held = points[k].timestamp_ms > start ? points[k].timestamp_ms - start : 0;
    // A rest needs at least two points and must be held for at least kMinDwellMs.
    if (k > i && held >= kMinDwellMs) {
      double sum_x = 0, sum_y = 0;
      for (std::size_t j = i; j <= k; ++j) {
        sum_x += points[j].x;
        sum_y += points[j].y;
      }
      const auto count = static_cast<double>(k - i + 1);
      DwellZone zone{.nearby_ocr_lines = {}, .center_x = sum_x / count, .center_y = sum_y / count,
                     .duration_ms = held, .start_ms = start};
      // A rest is compared only with the last kept zone; one too close to it is dropped, not added
      // to it.
      const bool same_spot = !zones.empty() && distance(zones.back().center_x, zones.back().center_y, zone.center_x,
                                                        zone.center_y) < kDistinctZoneDistance;
      if (!same_spot) zones.push_back(std::move(zone));
    }
    i = k + 1;
  }
  return zones;
}

// Needs at least one point, for the mean and for minmax; summarize_cursor only calls it with two
// or more. The region named is that of the mean position.
std::string movement_sentence(std::span<const CursorPoint> points, std::uint64_t duration_ms) {
  double path = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    path += distance(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
  }
  double sum_x = 0, sum_y = 0;
  for (const auto& p : points) {
    sum_x += p.x;
    sum_y += p.y;
  }
  const auto n = static_cast<double>(points.size());
  const auto [min_x, max_x] = std::ranges::minmax(points, {}, &CursorPoint::x);
  const auto [min_y, max_y] = std::ranges::minmax(points, {}, &CursorPoint::y);
  const double spread_x = max_x.x - min_x.x;
  const double spread_y = max_y.y - min_y.y;
  std::string_view phrase = "moved within a small area";
  // Example: spreads of 150 by 80 px match neither test and give "moved within a small area".
  if (spread_x < kStillSpread && spread_y < kStillSpread) {
    phrase = "stayed in one spot";
  } else if (spread_x >= kAcrossSpread || spread_y >= kAcrossSpread) {
    phrase = "moved across the screen";
  }
  return fmt::format("{} in the {} ({}px traveled over {}s)", phrase, describe_screen_region(sum_x / n, sum_y / n),
                     whole(path), seconds(duration_ms));
}

std::string click_sentence(const std::vector<ClickEvent>& clicks) {
  std::vector<std::string> described;
  for (std::size_t i = 0; i < clicks.size() && i < kMaxClicksDescribed; ++i) {
    const auto& click = clicks[i];
    described.push_back(click.nearby_ocr_lines.empty()
                            ? fmt::format("at {}", describe_screen_region(click.x, click.y))
                            : fmt::format("near {}", in_quotes(click.nearby_ocr_lines.front())));
  }
  return fmt::format("{} click(s): {}", clicks.size(), fmt::join(described, ", "));
}

// Zones are described in the order given, which is longest first after summarize_cursor's sort.
std::string zone_sentence(const std::vector<DwellZone>& zones) {
  std::vector<std::string> described;
  for (const auto& zone : zones) {
    described.push_back(zone.nearby_ocr_lines.empty()
                            ? fmt::format("{}s at {}", seconds(zone.duration_ms),
                                          describe_screen_region(zone.center_x, zone.center_y))
                            : fmt::format("{}s near {}", seconds(zone.duration_ms), in_quotes(zone.nearby_ocr_lines.front())));
  }
  return fmt::format("focused on: {}", fmt::join(described, "; "));
}

}  // namespace

std::string summarize_cursor(std::span<const CursorPoint> points, std::uint64_t duration_ms,
                             std::span<const OcrExcerpt> excerpts) {
  if (points.empty()) return {};
  // With one point no movement can be measured, so only its rounded coordinates are given.
  if (points.size() == 1) return fmt::format("cursor at ({}, {})", whole(points[0].x), whole(points[0].y));

  const std::string_view fallback = fallback_text(excerpts);
  auto lines_at = [&](std::uint64_t at_ms, double y) {
    return map_position_to_ocr_lines(text_at(excerpts, at_ms, fallback), y);
  };

  auto zones = dwell_zones(points);
  // Text is looked up at the middle of the rest: a rest starting at 2000 ms and lasting 1200 ms
  // uses 2600 ms.
  for (auto& zone : zones) zone.nearby_ocr_lines = lines_at(zone.start_ms + zone.duration_ms / 2, zone.center_y);
  // Zones are found in time order. The stable sort keeps that order among equal durations before
  // the list is cut to kMaxZones.
  std::ranges::stable_sort(zones, std::greater{}, &DwellZone::duration_ms);
  if (zones.size() > kMaxZones) zones.resize(kMaxZones);

  std::vector<ClickEvent> clicks;
  for (const auto& p : points) {
    if (p.event_type != CursorEventType::Click) continue;
    clicks.push_back({.nearby_ocr_lines = lines_at(p.timestamp_ms, p.y), .x = p.x, .y = p.y, .timestamp_ms = p.timestamp_ms});
  }

  std::vector<std::string> sentences = {movement_sentence(points, duration_ms)};
  if (!clicks.empty()) sentences.push_back(click_sentence(clicks));
  if (!zones.empty()) sentences.push_back(zone_sentence(zones));
  // Example: "moved across the screen in the center (2310px traveled over 8.0s). 2 click(s): near
  // "Save", at top-left".
  return fmt::format("{}", fmt::join(sentences, ". "));
}

}  // namespace context::capture_summary
