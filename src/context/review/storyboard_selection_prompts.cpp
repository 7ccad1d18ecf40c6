/*
 * Builds the texts the review sends for each stage with fmt; every function returns a fresh string
 * and keeps no state. IDs are printed exactly as given through `id_list` and `id_lists`, so the
 * numbers the service reads are the ones the parser later checks replies against. JSON values go
 * in compact form through `core::to_compact`. `clean` and `overlay` label the two copies of a
 * frame, and `overlay` appends a given evidence text after its own warning about the annotations.
 */
#include "context/review/storyboard_selection_prompts.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace context::storyboard_selection::prompts {

// An empty span gives "[]".
std::string id_list(std::span<const std::uint64_t> ids) { return fmt::format("[{}]", fmt::join(ids, ", ")); }

// Each inner list goes through `id_list`, so empty issues show as "[]" in their place and
// positions stay aligned with issue indexes.
std::string id_lists(std::span<const std::vector<std::uint64_t>> lists) {
  std::vector<std::string> parts;
  parts.reserve(lists.size());
  for (const auto& list : lists) parts.push_back(id_list(list));
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

std::string evidence(std::uint64_t frame_id, std::uint64_t timestamp_ms, std::string_view source,
                     std::uint64_t trail_first_ms, std::uint64_t trail_last_ms) {
  // The two trail bounds are joined by an en dash, e.g. "1200–2400ms".
  return fmt::format(
      "Frame {} at {}ms. Source: {}. Red marker = cursor at this instant. Cyan trail = recorded movement over this "
      "view, {}\u2013{}ms (fainter=older, brighter=newer). View boundaries between sampled screenshots are "
      "estimated. Interpret movement with the full speech; it can show a source and destination, not just a point. "
      "A scroll can reveal the destination on a different frame.",
      frame_id, timestamp_ms, source, trail_first_ms, trail_last_ms);
}

std::string clean(std::uint64_t frame_id, std::uint64_t timestamp_ms) {
  return fmt::format(
      "Frame ID {}: CLEAN screenshot at {}ms. Identify actual document objects here. The following annotated copy "
      "is the SAME captured pixels, not a later state.",
      frame_id, timestamp_ms);
}

std::string overlay(std::uint64_t frame_id, std::string_view evidence_text) {
  return fmt::format(
      "Frame ID {}: CURSOR OVERLAY copy. Cyan lines and red/yellow markers are Tavro-generated interaction "
      "annotations, NOT document content, maps, diagrams, or performed edits. {}",
      frame_id, evidence_text);
}

std::string issue_head(std::uint64_t issue_id, std::string_view spoken_reference, std::string_view full_speech,
                       const core::Json& issue, const core::Json& other_issues) {
  // The issue and the other issues are embedded as compact JSON; the spoken reference is placed
  // between quotes as given.
  return fmt::format(
      "Review ONLY issue_id={}. Its spoken reference: \"{}\". Full speech for context: {}\n"
      "Provisional issue: {}\n"
      "Other issues are CONTEXT, not substitutes: {}\n"
      "The provisional map can be wrong about object identity. Resolve the actual target using the clean "
      "screenshots, the speech and the time-ordered cursor overlays together. Do not treat overlay ink as an "
      "object. 'Do the same' can apply an earlier change to a DIFFERENT target; do not answer the earlier request "
      "again.",
      issue_id, spoken_reference, full_speech, core::to_compact(issue), core::to_compact(other_issues));
}

std::string issue_tail(std::uint64_t issue_id, std::span<const std::uint64_t> candidates) {
  // The sample answer shows the first real candidate as its frame, or 0 when there are none.
  const std::uint64_t first = candidates.empty() ? 0 : candidates.front();
  // Doubled braces are fmt escapes that print literal JSON braces.
  return fmt::format(
      "Return ONLY a JSON array with up to TWO picks for THIS issue: "
      "[{{\"issue_id\":{},\"frame\":{},\"target_verified\":true,\"evidence\":\"specific document object and where "
      "the movement is taking it, grounded in clean pixels and speech\"}}]. Allowed original frame IDs are {}. Do "
      "not renumber from zero. Pick one clearest frame if it contains the necessary evidence; two only if both are "
      "needed. These are demonstrations, not performed edits. Return [] if this target is absent or ambiguous. "
      "Never substitute another issue's target or invent content.",
      issue_id, first, id_list(candidates));
}

std::string issue_repair(std::string_view error, std::uint64_t issue_id, std::span<const std::uint64_t> candidates) {
  // `error` is the parser's own message, e.g. "At most two frames per target", so the service sees
  // which check failed.
  return fmt::format(
      "The prior response was invalid: {}. Answer only issue_id={}, using original frame IDs {}. Do not renumber "
      "or answer another issue. Return [] if unresolved.",
      error, issue_id, id_list(candidates));
}

std::string final_review(std::string_view indexed_transcript, std::string_view intent_map,
                         std::span<const std::vector<std::uint64_t>> picks, const core::Json& findings) {
  // The sample array's IDs 0, 1, 12 and 18 are fixed text; only the transcript, map, picks and
  // findings vary.
  return fmt::format(
      "Review the storyboard as ONE coherent request against the full speech: {}\n"
      "Provisional intent map: {}\n"
      "Selected frame IDs by issue index: {}\n"
      "Grounded detail findings by issue: {}\n"
      "Object names in the provisional map may be wrong; check the detail findings against the CLEAN pixels rather "
      "than treating an earlier guess as fact. Check target continuity, request coverage, mistaken splits/merges "
      "and redundant evidence. The intent map has already grouped observation plus solution about each target. "
      "Preserve its separate issue IDs; do NOT merge them or move evidence between them. The same requested change "
      "applied to a different object is still a separate target. Cursor-overlay lines are NOT document objects. "
      "Keep only screenshots adding necessary evidence. Usually one frame per group; two only for distinct "
      "necessary evidence. Return ONLY a top-level JSON ARRAY, with no wrapper object or extra prose. One entry per "
      "issue: [{{\"issues\":[0],\"frames\":[12],\"reason\":\"evidence for first target\"}},{{\"issues\":[1],"
      "\"frames\":[18],\"reason\":\"evidence for second target\"}}]. Account for EVERY issue ID exactly once; each "
      "issues array must contain exactly ONE ID. Frames must come from that issue's selected frame IDs. Use an "
      "empty frames array with an explicit reason for filler or unresolved/incorrect visual evidence. Never fill a "
      "gap with an unrelated screenshot. You cannot invent targets or new frames. Captions will preserve the "
      "original speech for each individual issue.",
      indexed_transcript, intent_map, id_lists(picks), core::to_compact(findings));
}

}  // namespace context::storyboard_selection::prompts
