// Building the Selection from the final review's groups.
#include <algorithm>
#include <iterator>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "context/review/storyboard_selection.h"
#include "core/log.h"

namespace context::storyboard_selection {

// Returns nothing when the pick and issue counts differ or `groups_valid` fails; together these
// keep every `issues[id]` below in range.
std::optional<Selection> selection_from_review(std::span<const ReviewedGroup> groups,
                                               std::span<const std::vector<std::uint64_t>> picks,
                                               std::span<const Issue> issues, std::span<const audio::TimedWord> words,
                                               std::span<const capture_session::SessionFrame> frames,
                                               std::span<const capture_session::SourceSample> sources) {
  auto& log = core::log::logger(kLogTarget);
  if (picks.size() != issues.size() || !groups_valid(groups, picks)) {
    log.warn("Invalid final intent review");
    return std::nullopt;
  }

  Selection selection;
  for (const auto& group : groups) {
    log.info("Intent final group {}: frames {}; {}", prompts::id_list(group.issues), prompts::id_list(group.frames),
             group.reason);
    std::vector<SpeechRange> ranges;
    std::vector<std::string_view> targets;
    for (std::uint64_t id : group.issues) {
      const Issue& issue = issues[id];
      ranges.insert(ranges.end(), issue.speech_ranges.begin(), issue.speech_ranges.end());
      targets.push_back(issue.target);
    }
    if (group.frames.empty()) {
      // With one issue per group this reads "target: reason", recording why that target has no
      // screenshot.
      selection.omissions.push_back(fmt::format("{}: {}", fmt::join(targets, " / "), group.reason));
    }
    // One caption per group, built from all of its issues' speech ranges and shared by each of its
    // anchors.
    const Caption spoken = caption(ranges, words);
    std::vector<std::uint64_t> anchored;
    for (std::uint64_t frame : group.frames) {
      // A frame listed twice in one group yields a single anchor; the same frame in two groups is
      // not merged.
      if (std::ranges::find(anchored, frame) != anchored.end()) continue;
      anchored.push_back(frame);
      selection.anchors.push_back(Anchor{static_cast<std::size_t>(frame), spoken.text, source(frame, frames, sources),
                                         spoken.start, spoken.end});
    }
  }
  // The stable sort keeps group order among anchors with equal starts, so frames of one group stay
  // in listed order.
  std::ranges::stable_sort(selection.anchors, {}, &Anchor::start);
  return selection;
}

}  // namespace context::storyboard_selection
