#include "app/pipeline/visual_review.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/pipeline/system_context.h"
#include "context/trails/frame_trails.h"
#include "context/review/storyboard_selection.h"
#include "context/review/storyboard_selection_ask.h"
#include "context/review/storyboard_selection_evidence.h"
#include "context/review/storyboard_selection_timeline.h"
#include "core/log.h"

namespace app::pipeline {
namespace {

namespace selection = context::storyboard_selection;
using context::capture_session::SessionFrame;

struct Chosen {
  selection::Selection selection;
  context::frame_trails::FrameTrails trails;
};

// Stages 1 to 3; nothing when any of them could not finish or the task was cancelled.
boost::asio::awaitable<std::optional<Chosen>> select_scenes(
    core::Runtime& runtime, const cloud::MessagesClient& client,
    const context::capture_session::CaptureSessionData& capture, std::span<const audio::TimedWord> words,
    const std::optional<std::filesystem::path>& replay_dir, const selection::CancelCheck& cancelled) {
  auto stopped = [&cancelled] { return cancelled && cancelled(); };
  const std::string indexed = selection::indexed_transcript(words);
  const std::uint64_t stop_ms = capture.duration_ms;
  std::uint64_t end_ms = stop_ms;
  for (const auto& word : words) end_ms = std::max(end_ms, word.end_ms);

  if (stopped()) co_return std::nullopt;
  auto compute_trails = [frames = std::span<const SessionFrame>(capture.frames)] {
    return context::frame_trails::FrameTrails(frames);
  };
  context::frame_trails::FrameTrails trails = co_await runtime.run_blocking(std::move(compute_trails));
  if (trails.windows.empty() || trails.windows.size() != capture.frames.size()) co_return std::nullopt;

  if (stopped()) co_return std::nullopt;
  const auto all_ids = selection::all_frame_ids(capture.frames.size());
  auto ids = selection::sample(all_ids, selection::kOverviewFrames);
  auto blocks = co_await selection::evidence(runtime, std::move(ids), capture.frames, capture.cursor_points, trails,
                                             capture.sources, selection::kIntentMapSide);
  if (!blocks) co_return std::nullopt;
  blocks->emplace_back(cloud::TextBlock{intent_map_request_text(indexed, stop_ms, end_ms)});

  if (stopped()) co_return std::nullopt;
  auto intent_map = co_await selection::ask(runtime, client, "01-intent-map", *blocks, replay_dir);
  blocks.reset();
  if (!intent_map) co_return std::nullopt;
  std::optional<selection::Selection> selected = co_await selection::select_from_intent_map(
      runtime, std::move(*intent_map), words, capture.frames, capture.cursor_points, capture.sources, trails, stop_ms,
      client, replay_dir, cancelled);
  if (!selected) co_return std::nullopt;
  co_return Chosen{std::move(*selected), std::move(trails)};
}

}  // namespace

std::string intent_map_request_text(std::string_view indexed_transcript, std::uint64_t recording_stop_ms,
                                    std::uint64_t timeline_end_ms) {
  return fmt::format(
      "Watch this chronological sample of a continuous screen recording and interpret the ENTIRE speech first.\n"
      "{}\n"
      "Recording stop: {}ms; timeline end including audio timestamp rounding: {}ms. Screenshots are sparse samples, "
      "not the recording boundaries. Speech and relevant intervals can extend beyond the last sampled image. Keep "
      "visual intervals inside 0..{}ms; do not invent pixels where a sample is missing.\n"
      "Build an INTENT MAP, not a sequence of moments or sentences. Identify distinct issues/requests and the actual "
      "objects they refer to. Maintain each target across pauses, explanations and scrolling. Scrolling does NOT "
      "establish a new referent. Link observation, diagnosis, clarification and proposed solution about the same "
      "target into ONE issue. Example: 'this image is blurry; make it higher definition' is ONE issue. 'this chart is "
      "broken; make it a whole chart covering the numbers' is ONE issue, even if the speaker scrolls before "
      "finishing. 'this blank space looks odd; perhaps use a taller picture' is ONE different issue. Preserve "
      "tentative suggestions as tentative, resolve self-corrections from the complete speech. A return to an earlier "
      "target adds another speech range to its existing issue, not another issue. Exclude filler and closing praise. "
      "Do not merge different targets merely because they share a document. Use speech, actual pixels and cursor "
      "chronology together; never keyword rules. Return at most {} issues: [{{\"target\":\"specific chart with "
      "numbers\",\"observation\":\"looks incomplete\",\"requested_change\":\"extend chart over numbers\","
      "\"speech_ranges\":[{{\"start\":0,\"end\":7}},{{\"start\":12,\"end\":16}}],\"visual_ranges\":[{{\"from_ms\":1000,"
      "\"to_ms\":5000}}],\"uncertainty\":\"\"}}]. Speech can be Chinese, English or mixed. The indexed speech units may "
      "be Chinese characters or English words; preserve their original language and never translate captions. Word "
      "ranges are inclusive and may be noncontiguous. Visual ranges identify evidence, NOT necessarily when the "
      "related words were spoken; search earlier/later context. If an overview misses brief evidence, propose "
      "intervals to inspect. State unresolved ambiguity in uncertainty instead of guessing. Before returning, check "
      "coverage of every substantive request, over-splitting, mistaken merges and filler. Return [] if no visual "
      "evidence is relevant.",
      indexed_transcript, recording_stop_ms, timeline_end_ms, timeline_end_ms, kMaxIntentIssues);
}

boost::asio::awaitable<VisualReview> review_visuals(core::Runtime& runtime, const cloud::MessagesClient& client,
                                                    const context::capture_session::CaptureSessionData& capture,
                                                    std::span<const audio::TimedWord> words,
                                                    std::optional<std::filesystem::path> replay_dir,
                                                    selection::CancelCheck cancelled) {
  std::optional<selection::Selection> chosen;
  std::optional<context::frame_trails::FrameTrails> trails;
  if (!words.empty()) {
    std::optional<Chosen> selected = co_await select_scenes(runtime, client, capture, words, replay_dir, cancelled);
    if (selected) {
      chosen = std::move(selected->selection);
      trails = std::move(selected->trails);
    }
  }

  VisualReview review;
  if (!chosen) {
    review.note = kReviewFailedNote;
  } else {
    review.omissions = chosen->omissions;
    if (!chosen->anchors.empty()) {
      review.note = kScenesNote;
    } else if (chosen->omissions.empty()) {
      review.note = kNothingRelevantNote;
    } else {
      review.note = kUnverifiedNote;
    }
    core::log::logger(core::log::target::app).info("Scenes selected from transcript + frames: {}", chosen->anchors.size());
  }
  std::span<const context::intent::Anchor> anchors;
  if (chosen) anchors = chosen->anchors;
  auto intent = context::intent::resolve_intent_anchored(anchors, capture.frames, 0);
  if (!intent.clusters.empty()) {
    review.intent = std::move(intent);
    review.trails = std::move(trails);
  }
  co_return review;
}

}  // namespace app::pipeline
