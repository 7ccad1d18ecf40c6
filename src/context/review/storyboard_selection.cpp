// Stages 2 and 3 of the review: each issue alone, then all picks together.
#include "context/review/storyboard_selection.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "core/log.h"
#include "turn/text/append_speech.h"

namespace context::storyboard_selection {
namespace {

using core::Json;

// Everything one review needs, bundled so each stage takes a single reference. The spans and
// `trails` are borrowed from select_from_intent_map's caller, so a Turn must not outlive that
// await.
struct Turn {
  core::Runtime& runtime;
  const cloud::MessagesClient& client;
  std::span<const audio::TimedWord> words;
  std::span<const capture_session::SessionFrame> frames;
  std::span<const capture_session::CursorPoint> cursor_points;
  std::span<const capture_session::SourceSample> sources;
  const frame_trails::FrameTrails& trails;
  std::optional<std::filesystem::path> replay_dir;
  CancelCheck cancelled;

  // An empty `cancelled` means the review can never be stopped. The check is made just before each
  // request, not while one is in flight.
  [[nodiscard]] bool stopped() const { return cancelled && cancelled(); }
};

// What stage 2 yields for one issue: the frames it picked (possibly none), the reply or an error
// record kept as its finding, and a note only when the issue failed.
struct IssueOutcome {
  std::vector<std::uint64_t> picks;
  Json finding = Json::array();
  std::optional<std::string> omission;
};

// The clean and annotated copies of `ids`, or nothing when any frame cannot be prepared.
boost::asio::awaitable<std::optional<Blocks>> paired_evidence(const Turn& turn, const std::vector<std::uint64_t>& ids,
                                                              std::uint32_t max_side) {
  // The annotated thumbnails are built first. paired_frames then puts a clean copy ahead of each
  // one, so every frame becomes four blocks: clean label, clean picture, overlay label, annotated
  // picture.
  auto annotated = co_await evidence(turn.runtime, ids, turn.frames, turn.cursor_points, turn.trails, turn.sources,
                                     max_side);
  if (!annotated) co_return std::nullopt;
  co_return paired_frames(ids, turn.frames, std::move(*annotated));
}

// Joins every word with text::append_speech, so the model sees the whole transcript next to the
// issue's own caption.
std::string full_speech(std::span<const audio::TimedWord> words) {
  std::string out;
  for (const auto& word : words) text::append_speech(out, word.word);
  return out;
}

// Every issue but `issue_id`, each tagged with its index, so the model can tell its target from
// its neighbours. With three issues and issue_id 1, the result holds issues 0 and 2.
Json other_issues(std::span<const Issue> issues, std::uint64_t issue_id) {
  Json out = Json::array();
  for (std::uint64_t j = 0; j < issues.size(); ++j) {
    if (j != issue_id) out.push_back(Json{{"issue_id", j}, {"issue", to_json(issues[j])}});
  }
  return out;
}

// A failed issue keeps empty picks, an error finding that the final review still sees, and an
// omission note prefixed with the issue's target.
IssueOutcome failed_issue(std::uint64_t issue_id, const Issue& issue, std::string reason) {
  core::log::logger(kLogTarget).warn("Intent issue {} failed independently: {}", issue_id, reason);
  IssueOutcome out;
  out.finding = Json{{"issue_id", issue_id}, {"error", reason}};
  out.omission = fmt::format("{}: {}", issue.target, reason);
  return out;
}

// Nothing when the task was cancelled before one of the issue's requests.
boost::asio::awaitable<std::optional<IssueOutcome>> review_issue(const Turn& turn, std::span<const Issue> issues,
                                                                 std::uint64_t issue_id) {
  auto& log = core::log::logger(kLogTarget);
  const Issue& issue = issues[issue_id];
  const Json issue_json = to_json(issue);
  log.info("Intent issue {}: {}", issue_id, core::to_compact(issue_json));

  const std::string head = prompts::issue_head(issue_id, caption(issue.speech_ranges, turn.words).text,
                                               full_speech(turn.words), issue_json, other_issues(issues, issue_id));
  std::vector<std::uint64_t> frame_ids = candidates(issue, turn.frames);
  IssueOutcome outcome;
  // There are at most two attempts. The first shows only the issue's candidate frames. If those
  // are empty, or the model picks none of them, the second adds an overview sample of the whole
  // recording, sorted and deduplicated: candidates 3 and 7 plus a sample of 0, 7 and 14 become 0,
  // 3, 7, 14.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) {
      auto overview = sample(all_frame_ids(turn.frames.size()), kOverviewFrames);
      frame_ids.insert(frame_ids.end(), overview.begin(), overview.end());
      std::ranges::sort(frame_ids);
      auto [dup, end] = std::ranges::unique(frame_ids);
      frame_ids.erase(dup, end);
    }
    // With no frames there is nothing to ask. If the second attempt is also empty, the outcome
    // keeps no picks and an empty finding array.
    if (frame_ids.empty()) continue;

    if (turn.stopped()) co_return std::nullopt;
    auto paired = co_await paired_evidence(turn, frame_ids, kIssueSide);
    if (!paired) co_return failed_issue(issue_id, issue, "Could not prepare this target's evidence");
    Blocks content;
    // One slot each for the head and the tail, plus one for a possible repair prompt.
    content.reserve(paired->size() + 3);
    content.emplace_back(cloud::TextBlock{head});
    std::ranges::move(*paired, std::back_inserter(content));
    content.emplace_back(cloud::TextBlock{prompts::issue_tail(issue_id, frame_ids)});

    const std::string stage = fmt::format("02-issue-{}-attempt-{}", issue_id, attempt);
    if (turn.stopped()) co_return std::nullopt;
    auto reply = co_await ask(turn.runtime, turn.client, stage, content, turn.replay_dir);
    if (!reply) co_return failed_issue(issue_id, issue, "This target's AI review failed");
    auto picks = issue_picks(*reply, issue_id, frame_ids);
    if (!picks) {
      log.warn("Issue {} selection needs repair: {}", issue_id, picks.error());
      // The repair prompt is appended to the same content, so the model sees its first request
      // again along with the error. Only one repair is made per attempt, and a second bad reply
      // fails the whole issue.
      content.emplace_back(cloud::TextBlock{prompts::issue_repair(picks.error(), issue_id, frame_ids)});
      if (turn.stopped()) co_return std::nullopt;
      reply = co_await ask(turn.runtime, turn.client, stage + "-repair", content, turn.replay_dir);
      if (!reply) co_return failed_issue(issue_id, issue, "This target's AI repair failed");
      picks = issue_picks(*reply, issue_id, frame_ids);
      if (!picks) co_return failed_issue(issue_id, issue, picks.error());
    }
    // The finding keeps the latest accepted reply even when it picked nothing.
    outcome.finding = std::move(*reply);
    outcome.picks = std::move(*picks);
    // Empty picks after attempt 0 lead to the overview attempt. After attempt 1 they stand as the
    // issue's result.
    if (!outcome.picks.empty()) break;
  }
  log.info("Intent issue {} candidate selection: {}", issue_id, prompts::id_list(outcome.picks));
  co_return outcome;
}

// The final review's groups, or nothing when it could not be prepared or asked.
boost::asio::awaitable<std::optional<std::vector<ReviewedGroup>>> final_review(
    const Turn& turn, const std::vector<std::vector<std::uint64_t>>& picks, const Json& findings,
    std::string_view intent_map_text) {
  // The union of every issue's picks, sorted and deduplicated, so a frame picked by two issues is
  // shown only once.
  std::vector<std::uint64_t> frame_ids;
  for (const auto& issue_picks : picks) frame_ids.insert(frame_ids.end(), issue_picks.begin(), issue_picks.end());
  std::ranges::sort(frame_ids);
  auto [dup, end] = std::ranges::unique(frame_ids);
  frame_ids.erase(dup, end);

  if (turn.stopped()) co_return std::nullopt;
  auto content = co_await paired_evidence(turn, frame_ids, kFinalSide);
  if (!content) co_return std::nullopt;
  content->emplace_back(
      cloud::TextBlock{prompts::final_review(indexed_transcript(turn.words), intent_map_text, picks, findings)});
  if (turn.stopped()) co_return std::nullopt;
  auto reply = co_await ask(turn.runtime, turn.client, std::string(kFinalReviewStage), *content, turn.replay_dir);
  if (!reply) co_return std::nullopt;
  co_return final_groups(*reply, picks);
}

// Nothing is written without a replay folder. last_frame_ms is null when there are no frames.
void write_validation_record(const std::optional<std::filesystem::path>& replay_dir, const IntentPlan& plan,
                             std::uint64_t duration_ms, std::uint64_t timeline_end_ms,
                             std::span<const capture_session::SessionFrame> frames) {
  if (!replay_dir) return;
  Json issues = Json::array();
  for (const auto& issue : plan.issues) issues.push_back(to_json(issue));
  Json record = Json::object();
  record["recording_duration_ms"] = duration_ms;
  record["timeline_end_ms"] = timeline_end_ms;
  record["last_frame_ms"] = frames.empty() ? Json(nullptr) : Json(frames.back().timestamp_ms);
  record["accepted_original_indices"] = plan.original_indices;
  record["omissions"] = plan.omissions;
  record["issues"] = std::move(issues);
  write_replay_record(replay_dir, "01-intent-map-validation.json", record);
}

}  // namespace

boost::asio::awaitable<std::optional<Selection>> select_from_intent_map(
    core::Runtime& runtime, core::Json intent_map, std::span<const audio::TimedWord> words,
    std::span<const capture_session::SessionFrame> frames, std::span<const capture_session::CursorPoint> cursor_points,
    std::span<const capture_session::SourceSample> sources, const frame_trails::FrameTrails& trails,
    std::uint64_t recording_duration_ms, const cloud::MessagesClient& client,
    std::optional<std::filesystem::path> replay_dir, CancelCheck cancelled) {
  auto& log = core::log::logger(kLogTarget);
  // The timeline ends at the later of the recording's length and the last word's end, so speech
  // that runs past the reported duration still counts. A duration of 60000 ms and a word ending at
  // 61200 give 61200.
  std::uint64_t timeline_end = recording_duration_ms;
  for (const auto& word : words) timeline_end = std::max(timeline_end, word.end_ms);

  auto plan = validate_intent_map(intent_map, words.size(), timeline_end);
  if (!plan) co_return std::nullopt;
  write_validation_record(replay_dir, *plan, recording_duration_ms, timeline_end, frames);
  log.info("Intent map: {} frames, {} accepted issues, {} rejected items; recording={}ms, timeline={}ms",
           frames.size(), plan->issues.size(), plan->omissions.size(), recording_duration_ms, timeline_end);
  // With no accepted issues there is nothing to review. The result is a Selection with no anchors
  // and only the rejection notes, and no request is made.
  if (plan->issues.empty()) co_return Selection{{}, std::move(plan->omissions)};

  const Turn turn{runtime, client, words, frames, cursor_points, sources, trails, std::move(replay_dir),
                  std::move(cancelled)};
  Json issues_json = Json::array();
  for (const auto& issue : plan->issues) issues_json.push_back(to_json(issue));
  const std::string intent_map_text = core::to_compact(issues_json);

  std::vector<std::vector<std::uint64_t>> picks;
  Json findings = Json::array();
  std::vector<std::string> issue_notes;
  // Issues are reviewed one after another, each awaited before the next. An empty result here can
  // only mean cancellation, because failures come back as outcomes, so it stops the whole review.
  for (std::uint64_t k = 0; k < plan->issues.size(); ++k) {
    std::optional<IssueOutcome> reviewed = co_await review_issue(turn, plan->issues, k);
    if (!reviewed) {
      log.info("Storyboard review stopped: the task was cancelled");
      co_return std::nullopt;
    }
    IssueOutcome& outcome = *reviewed;
    // picks and findings hold one entry per issue in issue order, failed issues included, so index
    // k in either refers to issue k.
    picks.push_back(std::move(outcome.picks));
    findings.push_back(std::move(outcome.finding));
    if (outcome.omission) issue_notes.push_back(std::move(*outcome.omission));
  }

  auto groups = co_await final_review(turn, picks, findings, intent_map_text);
  if (!groups) co_return std::nullopt;
  auto selection = selection_from_review(*groups, picks, plan->issues, words, frames, sources);
  if (!selection) co_return std::nullopt;

  // Omissions are ordered: rejected map items first, then failed issues, then groups the final
  // review left without frames.
  std::vector<std::string> omissions = std::move(plan->omissions);
  std::ranges::move(issue_notes, std::back_inserter(omissions));
  std::ranges::move(selection->omissions, std::back_inserter(omissions));
  selection->omissions = std::move(omissions);
  co_return selection;
}

}  // namespace context::storyboard_selection
