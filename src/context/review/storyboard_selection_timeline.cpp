/*
 * Builds what the storyboard review is shown for a turn. It produces an indexed transcript whose
 * word numbers are the indices that SpeechRange refers to, and the IDs of frames near an issue's
 * visual ranges, thinned by sample. It also assembles captions from word-index ranges and finds
 * the source sample nearest in time to a frame. A frame ID is simply the frame's position in the
 * frames span, so candidates and source must be given the same frame list.
 */
#include "context/review/storyboard_selection_timeline.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "turn/text/append_speech.h"
#include "turn/text/chars.h"

namespace context::storyboard_selection {
namespace {

// Absolute difference, taken without unsigned wraparound.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// Clamps at the maximum so that a range ending near the top of the range of uint64 does not wrap
// to a small bound.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// Example: two words give "[0 @ 0–320ms] hello [1 @ 340–600ms] world".
std::string indexed_transcript(std::span<const audio::TimedWord> words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += fmt::format("[{} @ {}\u2013{}ms] {}", i, words[i].start_ms, words[i].end_ms, words[i].word);
  }
  return out;
}

std::vector<std::uint64_t> sample(std::span<const std::uint64_t> indices, std::size_t n) {
  // When n is at least the input size, everything is returned, which also covers an empty input
  // with n == 0.
  if (indices.size() <= n) return {indices.begin(), indices.end()};
  if (n == 0) return {};
  if (n == 1) return {indices.front()};
  std::vector<std::uint64_t> out;
  out.reserve(n);
  // Index i * (size − 1) / (n − 1): for 10 indices and n = 4 this picks positions 0, 3, 6 and 9,
  // so the first and last always survive.
  for (std::size_t i = 0; i < n; ++i) out.push_back(indices[i * (indices.size() - 1) / (n - 1)]);
  return out;
}

// Example: a range of 2000–3000 ms admits frames stamped 500–4500 ms; a range starting below 1500
// ms has its lower bound clamped to 0.
std::vector<std::uint64_t> candidates(const Issue& issue, std::span<const capture_session::SessionFrame> frames) {
  std::vector<std::uint64_t> ids;
  for (std::size_t id = 0; id < frames.size(); ++id) {
    const std::uint64_t at = frames[id].timestamp_ms;
    bool near = std::ranges::any_of(issue.visual_ranges, [&](const VisualRange& range) {
      std::uint64_t from = range.from_ms > kCandidateMarginMs ? range.from_ms - kCandidateMarginMs : 0;
      return at >= from && at <= saturating_add(range.to_ms, kCandidateMarginMs);
    });
    if (near) ids.push_back(id);
  }
  if (ids.size() > kMaxCandidates) return sample(ids, kMaxCandidates);
  return ids;
}

std::vector<std::uint64_t> all_frame_ids(std::size_t count) {
  std::vector<std::uint64_t> ids(count);
  for (std::size_t i = 0; i < count; ++i) ids[i] = i;
  return ids;
}

// Example: ranges {0,1} and {3,3} cover words 0, 1 and 3, so a gap marker goes before word 3,
// start is word 0's start_ms and end is word 3's end_ms.
Caption caption(std::span<const SpeechRange> ranges, std::span<const audio::TimedWord> words) {
  std::vector<std::uint64_t> covered;
  for (const auto& range : ranges) {
    // A range whose start lies past the last word gives last < start, so its loop adds nothing.
    if (range.start > range.end || words.empty()) continue;
    // Past the words there is nothing to cover; stopping there also keeps a range of absurd
    // length from costing a loop of the same length.
    const std::uint64_t last = std::min<std::uint64_t>(range.end, words.size() - 1);
    for (std::uint64_t i = range.start; i <= last; ++i) covered.push_back(i);
  }
  // Sorting and removing duplicates lets overlapping or repeated ranges show each word once, in
  // transcript order.
  std::ranges::sort(covered);
  auto [first_dup, end] = std::ranges::unique(covered);
  covered.erase(first_dup, end);

  Caption out;
  if (covered.empty()) return out;
  for (std::size_t i = 0; i < covered.size(); ++i) {
    if (i > 0 && covered[i] != covered[i - 1] + 1) out.text += " \u2026 ";
    text::append_speech(out.text, words[covered[i]].word);
  }
  out.start = words[covered.front()].start_ms;
  out.end = words[covered.back()].end_ms;
  return out;
}

// Returns nothing when there are no samples or the frame ID is out of range; on equal distance the
// earlier sample in the span wins, because the comparison is strict.
std::optional<std::string> source(std::uint64_t frame_id, std::span<const capture_session::SessionFrame> frames,
                                  std::span<const capture_session::SourceSample> sources) {
  if (sources.empty() || frame_id >= frames.size()) return std::nullopt;
  const std::uint64_t at = frames[frame_id].timestamp_ms;
  const auto* nearest = &sources.front();
  for (const auto& sample : sources) {
    if (distance(sample.timestamp_ms, at) < distance(nearest->timestamp_ms, at)) nearest = &sample;
  }
  // A URL that is blank after trimming counts as absent, so app and window are used instead.
  if (nearest->document_url && !text::trim(*nearest->document_url).empty()) return *nearest->document_url;
  if (!nearest->app_name && !nearest->window_title) return std::nullopt;
  if (nearest->app_name && nearest->window_title) return *nearest->app_name + " \u2014 " + *nearest->window_title;
  return nearest->app_name ? *nearest->app_name : *nearest->window_title;
}

}  // namespace context::storyboard_selection
