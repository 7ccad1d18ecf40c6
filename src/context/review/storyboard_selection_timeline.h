#pragma once
// Where the review looks: which frames to show for an issue, what was said when, and where each
// frame was taken.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/timed_word.h"
#include "context/capture/capture_session.h"
#include "context/review/storyboard_selection_types.h"

namespace context::storyboard_selection {

// Frames of a visual range count this far either side of it.
inline constexpr std::uint64_t kCandidateMarginMs = 1500;
inline constexpr std::size_t kMaxCandidates = 16;
// Frames every stage-1 request and every second attempt of an issue shows.
inline constexpr std::size_t kOverviewFrames = 24;

// "[{index} @ {start}–{end}ms] {word}" per word, joined with single spaces.
[[nodiscard]] std::string indexed_transcript(std::span<const audio::TimedWord> words);

// At most `n` of `indices`, spread evenly; the first and the last are always kept.
[[nodiscard]] std::vector<std::uint64_t> sample(std::span<const std::uint64_t> indices, std::size_t n);

// The IDs, in frame order, of frames near one of the issue's visual ranges, sampled down to 16.
[[nodiscard]] std::vector<std::uint64_t> candidates(const Issue& issue,
                                                    std::span<const capture_session::SessionFrame> frames);

// 0 … count − 1.
[[nodiscard]] std::vector<std::uint64_t> all_frame_ids(std::size_t count);

struct Caption {
  std::uint64_t start = 0;  // start_ms of the first word
  std::uint64_t end = 0;    // end_ms of the last
  std::string text;         // " … " where the covered words are not adjacent
  bool operator==(const Caption&) const = default;
};

// The words the ranges cover, each once, in transcript order. Indices past the words are skipped.
[[nodiscard]] Caption caption(std::span<const SpeechRange> ranges, std::span<const audio::TimedWord> words);

// The document URL, else "app — window title", of the source sample nearest the frame in time.
[[nodiscard]] std::optional<std::string> source(std::uint64_t frame_id,
                                                std::span<const capture_session::SessionFrame> frames,
                                                std::span<const capture_session::SourceSample> sources);

}  // namespace context::storyboard_selection
