/*
 * Turns the service's reply text into checked values for the three review stages. Raw text goes
 * through `parse_review_value`, which caps its size and strips an optional fenced block. It then
 * goes to `read_json_value`, which runs nlohmann's SAX parser through `BoundedDomParser`, so
 * nesting past `kMaxReplyDepth` becomes an error text rather than a throw. `parse_stage_response`
 * then picks out the array each stage expects. The field readers build `Issue` and `ReviewedGroup`
 * and stop at the first bad field with a message naming it. The stage checks
 * (`validate_intent_map`, `issue_picks`, `final_groups`, `groups_valid`) then decide whether a bad
 * element drops with a note, fails the whole reply, or is replaced by a standard empty group.
 */
#include "context/review/storyboard_selection_parse.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "turn/text/chars.h"

namespace context::storyboard_selection {
namespace {

using core::Json;

// Used for targets, reasons and evidence texts, so a string of only spaces counts as missing.
bool is_blank(std::string_view text) { return text::trim(text).empty(); }

// Parsed text keeps non-negative integers unsigned, but values built in code hold them signed.
std::optional<std::uint64_t> as_unsigned(const Json& value) {
  // `is_number_integer` is also true for unsigned values, so the next check only adds signed ones;
  // negatives and floats such as 5.0 give nothing, e.g. -1 and 5.0 are refused while a code-built
  // 5 reads as 5.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// nlohmann's own DOM builder, with a bound on nesting and the first error kept as text instead of
// thrown.
class BoundedDomParser {
 public:
  // The `false` turns off exceptions in the wrapped DOM parser, so syntax errors come back through
  // `parse_error` as a false result instead of a throw.
  explicit BoundedDomParser(Json& result) : dom_(result, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) { return dom_.number_float(value, text); }
  bool string(Json::string_t& value) { return dom_.string(value); }
  bool binary(Json::binary_t& value) { return dom_.binary(value); }
  bool key(Json::string_t& value) { return dom_.key(value); }
  // `enter` runs first, so a container past the limit is never opened in the DOM and the false
  // return stops `sax_parse` at that point.
  bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
    // Only the first message is kept, so a later follow-on error cannot hide the cause.
    if (error_.empty()) error_ = error.what();
    return dom_.parse_error(position, token, error);
  }

  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  bool enter() {
    // `depth_` counts open containers, the top-level one being 1; with a limit of 64 the 65th
    // nested bracket makes it 65 and parsing stops.
    if (++depth_ <= kMaxReplyDepth) return true;
    if (error_.empty()) error_ = fmt::format("JSON nested deeper than {} levels", kMaxReplyDepth);
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t depth_ = 0;
  std::string error_;
};

// `whole`: the value must be all of the text (white space aside); otherwise what follows the
// first value is ignored.
core::Result<Json> read_json_value(std::string_view text, bool whole) {
  Json value;
  BoundedDomParser parser(value);
  bool ok = false;
  try {
    // With `whole` false the parser stops after the first complete value, so text that follows it
    // is never looked at.
    ok = Json::sax_parse(text.begin(), text.end(), &parser, nlohmann::detail::input_format_t::json, whole);
  } catch (const Json::exception& error) {
    return core::fail(error.what());
  }
  // A false result with no recorded text can still occur, hence the generic fallback message.
  if (!ok || !parser.error().empty()) {
    return core::fail(parser.error().empty() ? std::string("unreadable JSON") : parser.error());
  }
  return value;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // ASCII-only folding; `ranges::equal` also fails on differing lengths, so "JSON" matches "json"
  // but "jsonc" does not.
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Field readers in the wording of the reader errors that end up in omission notes.
const Json* field(const Json& object, std::string_view key, std::string& error) {
  auto it = object.find(key);
  // On success the pointer refers into `object` and is only valid while that object lives; `error`
  // is written only when the key is missing.
  if (it == object.end()) {
    error = fmt::format("missing field `{}`", key);
    return nullptr;
  }
  return &*it;
}

core::Result<std::string> read_string(const Json& object, std::string_view key) {
  std::string error;
  const Json* value = field(object, key, error);
  if (!value) return core::fail(error);
  if (!value->is_string()) return core::fail(fmt::format("invalid type for `{}`: expected a string", key));
  return value->get<std::string>();
}

core::Result<std::uint64_t> read_unsigned(const Json& object, std::string_view key, std::string_view path) {
  std::string error;
  const Json* value = field(object, key, error);
  // The message uses `path` rather than `key`, so errors inside arrays name the element, e.g.
  // `speech_ranges[2].end`.
  if (!value) return core::fail(fmt::format("missing field `{}`", path));
  auto number = as_unsigned(*value);
  if (!number) return core::fail(fmt::format("invalid type for `{}`: expected an unsigned integer", path));
  return *number;
}

core::Result<std::vector<std::uint64_t>> read_unsigned_array(const Json& object, std::string_view key) {
  std::string error;
  const Json* value = field(object, key, error);
  if (!value) return core::fail(error);
  if (!value->is_array()) return core::fail(fmt::format("invalid type for `{}`: expected an array", key));
  std::vector<std::uint64_t> out;
  out.reserve(value->size());
  // The first element that is not a non-negative integer fails the whole array, with its index in
  // the message, e.g. `frames[1]`.
  for (std::size_t i = 0; i < value->size(); ++i) {
    auto number = as_unsigned((*value)[i]);
    if (!number) return core::fail(fmt::format("invalid type for `{}[{}]`: expected an unsigned integer", key, i));
    out.push_back(*number);
  }
  return out;
}

// Reads an array of two-number objects, e.g. speech ranges {"start", "end"}.
template <typename Range>
core::Result<std::vector<Range>> read_ranges(const Json& object, std::string_view key, std::string_view first,
                                             std::string_view second) {
  // `Range` is built by aggregate from the two numbers in the order `first`, `second`; whether
  // start comes before end is not checked here but in `validate_intent_map`.
  std::string error;
  const Json* value = field(object, key, error);
  if (!value) return core::fail(error);
  if (!value->is_array()) return core::fail(fmt::format("invalid type for `{}`: expected an array", key));
  std::vector<Range> out;
  out.reserve(value->size());
  for (std::size_t i = 0; i < value->size(); ++i) {
    const Json& item = (*value)[i];
    if (!item.is_object()) return core::fail(fmt::format("invalid type for `{}[{}]`: expected an object", key, i));
    auto a = read_unsigned(item, first, fmt::format("{}[{}].{}", key, i, first));
    if (!a) return core::fail(a.error());
    auto b = read_unsigned(item, second, fmt::format("{}[{}].{}", key, i, second));
    if (!b) return core::fail(b.error());
    out.push_back(Range{*a, *b});
  }
  return out;
}

bool contains(std::span<const std::uint64_t> values, std::uint64_t value) {
  return std::ranges::find(values, value) != values.end();
}

// Anything malformed counts as not naming the issue rather than as an error; an element listing
// [0, 1] names both 0 and 1, and `group_fits` later refuses it.
bool names_issue(const Json& element, std::uint64_t issue_id) {
  if (!element.is_object()) return false;
  auto issues = element.find("issues");
  if (issues == element.end() || !issues->is_array()) return false;
  // Comparing an optional with a value: an entry that is not a non-negative integer gives nothing,
  // which never equals `issue_id`.
  return std::ranges::any_of(*issues, [&](const Json& id) { return as_unsigned(id) == issue_id; });
}

// A group with no frames passes as long as its reason is not blank; the count of two includes
// repeats, so [12, 12] is allowed here.
bool group_fits(const ReviewedGroup& group, std::uint64_t issue_id, std::span<const std::uint64_t> picks) {
  return group.issues == std::vector<std::uint64_t>{issue_id} && group.frames.size() <= 2 &&
         std::ranges::all_of(group.frames, [&](std::uint64_t frame) { return contains(picks, frame); }) &&
         !is_blank(group.reason);
}

}  // namespace

// Writes the same six keys and range field names that `read_issue` reads, so the value can be read
// back.
core::Json to_json(const Issue& issue) {
  Json speech = Json::array();
  for (const auto& range : issue.speech_ranges) speech.push_back(Json{{"start", range.start}, {"end", range.end}});
  Json visual = Json::array();
  for (const auto& range : issue.visual_ranges) {
    visual.push_back(Json{{"from_ms", range.from_ms}, {"to_ms", range.to_ms}});
  }
  Json out = Json::object();
  out["target"] = issue.target;
  out["observation"] = issue.observation;
  out["requested_change"] = issue.requested_change;
  out["speech_ranges"] = std::move(speech);
  out["visual_ranges"] = std::move(visual);
  out["uncertainty"] = issue.uncertainty;
  return out;
}

core::Json to_json(const ReviewedGroup& group) {
  Json out = Json::object();
  out["issues"] = group.issues;
  out["frames"] = group.frames;
  out["reason"] = group.reason;
  return out;
}

core::Result<core::Json> parse_review_value(std::string_view text) {
  // The size is checked before trimming, so surrounding white space counts toward the limit.
  if (text.size() > kMaxReplyBytes) return core::fail(fmt::format("Reply is larger than {} bytes", kMaxReplyBytes));
  text = text::trim(text);
  constexpr std::string_view fence = "```";
  // A reply with no fence is read leniently, e.g. `[1] hope this helps` yields [1].
  if (!text.starts_with(fence)) return read_json_value(text, false);

  std::string_view after_open = text.substr(fence.size());
  // The info string is whatever follows the opening fence up to the first newline; empty or any
  // casing of "json" is accepted, e.g. "```JSON".
  auto line_end = after_open.find('\n');
  if (line_end == std::string_view::npos) return core::fail("Incomplete JSON code fence");
  std::string_view info = text::trim(after_open.substr(0, line_end));
  if (!info.empty() && !equals_ignoring_ascii_case(info, "json")) return core::fail("Expected a JSON code fence");
  std::string_view body = after_open.substr(line_end + 1);
  // The first fence after the opening line closes the block, and text after it is ignored; inside,
  // the trimmed body must be exactly one value.
  auto close = body.find(fence);
  if (close == std::string_view::npos) return core::fail("Unclosed JSON code fence");
  return read_json_value(text::trim(body.substr(0, close)), true);
}

core::Result<core::Json> parse_stage_response(std::string_view text, std::string_view stage) {
  auto value = parse_review_value(text);
  if (!value) return value;
  // Stages other than the final review accept only a bare top-level array.
  if (stage != kFinalReviewStage) {
    if (!value->is_array()) return core::fail("Expected a top-level JSON array");
    return value;
  }
  if (value->is_array()) return value;
  // With exactly one key, at most one of the two names can match; a one-key object under any other
  // name falls through to the failure.
  if (value->is_object() && value->size() == 1) {
    for (std::string_view key : {"document_objects", "groups"}) {
      auto it = value->find(key);
      if (it == value->end()) continue;
      if (!it->is_array()) return core::fail("Final-review groups must be an array");
      return Json(std::move(*it));
    }
  }
  return core::fail("Expected a final-review array or a single groups/document_objects envelope");
}

// Fields are read in a fixed order and the first failure wins, e.g. a missing observation gives
// "missing field `observation`"; extra keys are ignored.
core::Result<Issue> read_issue(const core::Json& value) {
  if (!value.is_object()) return core::fail("invalid type: expected an issue object");
  Issue issue;
  auto target = read_string(value, "target");
  if (!target) return core::fail(target.error());
  auto observation = read_string(value, "observation");
  if (!observation) return core::fail(observation.error());
  auto requested_change = read_string(value, "requested_change");
  if (!requested_change) return core::fail(requested_change.error());
  auto speech = read_ranges<SpeechRange>(value, "speech_ranges", "start", "end");
  if (!speech) return core::fail(speech.error());
  auto visual = read_ranges<VisualRange>(value, "visual_ranges", "from_ms", "to_ms");
  if (!visual) return core::fail(visual.error());
  auto uncertainty = read_string(value, "uncertainty");
  if (!uncertainty) return core::fail(uncertainty.error());
  return Issue{std::move(*target),  std::move(*observation), std::move(*requested_change),
               std::move(*speech),  std::move(*visual),      std::move(*uncertainty)};
}

// Reads issues, frames and reason in that order and stops at the first bad one; extra keys are
// ignored.
core::Result<ReviewedGroup> read_reviewed_group(const core::Json& value) {
  if (!value.is_object()) return core::fail("invalid type: expected a group object");
  auto issues = read_unsigned_array(value, "issues");
  if (!issues) return core::fail(issues.error());
  auto frames = read_unsigned_array(value, "frames");
  if (!frames) return core::fail(frames.error());
  auto reason = read_string(value, "reason");
  if (!reason) return core::fail(reason.error());
  return ReviewedGroup{std::move(*issues), std::move(*frames), std::move(*reason)};
}

// Unlike `issue_picks`, a bad element here drops only that element with a note; the result is
// returned even when every element was dropped.
std::optional<IntentPlan> validate_intent_map(const core::Json& value, std::size_t word_count,
                                              std::uint64_t timeline_end_ms) {
  if (!value.is_array()) return std::nullopt;
  auto& log = core::log::logger(kLogTarget);
  IntentPlan plan;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& element = value[i];
    // The label is 1-based and uses the target text whenever it is a non-blank string, even if the
    // rest of the element is invalid, so the note names what it can.
    std::string label = fmt::format("Request {}", i + 1);
    if (element.is_object()) {
      auto target = element.find("target");
      if (target != element.end() && target->is_string() && !is_blank(target->get_ref<const std::string&>())) {
        label = target->get<std::string>();
      }
    }

    std::string reason;
    auto issue = read_issue(element);
    if (!issue) {
      reason = fmt::format("invalid intent-map entry: {}", issue.error());
    } else {
      // Speech ranges are word indexes: with 40 words, {38, 39} passes and {38, 40} fails.
      bool speech_ok = std::ranges::all_of(issue->speech_ranges, [&](const SpeechRange& r) {
        return r.start <= r.end && r.end < word_count;
      });
      // Only the start must fall within the timeline, e.g. with an end of 9000 ms, {8500, 12000}
      // passes and {9500, 9800} fails.
      bool visual_ok = std::ranges::all_of(issue->visual_ranges, [&](const VisualRange& r) {
        return r.from_ms <= r.to_ms && r.from_ms <= timeline_end_ms;
      });
      // A blank target or an empty range list is reported with the same message as out-of-range
      // values.
      if (is_blank(issue->target) || issue->speech_ranges.empty() || issue->visual_ranges.empty() || !speech_ok ||
          !visual_ok) {
        reason = fmt::format("invalid speech index or visual interval (recording timeline ends at {}ms)",
                             timeline_end_ms);
      }
    }

    if (!reason.empty()) {
      // The log uses the 0-based position while the note uses the label.
      log.warn("Intent item {} rejected independently: {}", i, reason);
      plan.omissions.push_back(fmt::format("{}: {}; other requests were reviewed independently.", label, reason));
      continue;
    }
    plan.issues.push_back(std::move(*issue));
    // Keeps each accepted issue's position in the reply, e.g. with element 1 dropped the positions
    // are {0, 2}.
    plan.original_indices.push_back(i);
  }
  return plan;
}

// Any bad element fails the whole reply; an empty array is a valid answer with no picks.
core::Result<std::vector<std::uint64_t>> issue_picks(const core::Json& value, std::uint64_t issue_id,
                                                    std::span<const std::uint64_t> allowed_frames) {
  if (!value.is_array()) return core::fail("Expected a picks array");
  if (value.size() > 2) return core::fail("At most two frames per target");
  std::vector<std::uint64_t> picks;
  for (const Json& element : value) {
    // A non-object element gets the same message as a wrong `issue_id`, and that message is sent
    // back to the service in the repair prompt.
    if (!element.is_object()) return core::fail("Response answered a different issue");
    auto id = element.find("issue_id");
    if (id == element.end() || as_unsigned(*id) != issue_id) return core::fail("Response answered a different issue");
    auto verified = element.find("target_verified");
    auto evidence = element.find("evidence");
    auto frame_value = element.find("frame");
    auto frame = frame_value == element.end() ? std::nullopt : as_unsigned(*frame_value);
    bool ok = verified != element.end() && verified->is_boolean() && verified->get<bool>() &&
              evidence != element.end() && evidence->is_string() &&
              !is_blank(evidence->get_ref<const std::string&>()) && frame && contains(allowed_frames, *frame);
    if (!ok) return core::fail("Unverified or unoffered frame ID");
    // Repeated frames collapse, e.g. two picks of frame 12 give [12].
    if (!contains(picks, *frame)) picks.push_back(*frame);
  }
  return picks;
}

// Issue IDs are the positions 0 to picks.size() - 1, and the output has one group per issue in
// that order.
std::vector<ReviewedGroup> final_groups(const core::Json& reply, std::span<const std::vector<std::uint64_t>> picks) {
  auto& log = core::log::logger(kLogTarget);
  std::vector<ReviewedGroup> groups;
  groups.reserve(picks.size());
  for (std::uint64_t k = 0; k < picks.size(); ++k) {
    const Json* only = nullptr;
    std::size_t matches = 0;
    // A reply that is not an array gives the fallback group for every issue.
    if (reply.is_array()) {
      for (const Json& element : reply) {
        if (!names_issue(element, k)) continue;
        ++matches;
        only = &element;
      }
    }
    // Two elements naming the same issue count as a conflict and both are discarded, even if one
    // of them would pass.
    if (matches == 1) {
      auto group = read_reviewed_group(*only);
      if (group && group_fits(*group, k, picks[k])) {
        groups.push_back(std::move(*group));
        continue;
      }
    }
    log.warn("Final review for issue {} is missing, conflicting, or invalid; other issues retained", k);
    // The fallback has the single issue, no frames and a non-blank reason, so it passes
    // `group_fits`; output from this function therefore always passes `groups_valid`.
    groups.push_back(ReviewedGroup{
        {k}, {}, "Final review for this target was missing or invalid; no unverified screenshot was substituted."});
  }
  return groups;
}

// Group order does not matter; an ID is checked against `picks.size()` before it is used as an
// index.
bool groups_valid(std::span<const ReviewedGroup> groups, std::span<const std::vector<std::uint64_t>> picks) {
  std::vector<bool> seen(picks.size(), false);
  for (const auto& group : groups) {
    if (group.issues.size() != 1) return false;
    std::uint64_t id = group.issues.front();
    if (id >= picks.size() || seen[id]) return false;
    seen[id] = true;
    if (!group_fits(group, id, picks[id])) return false;
  }
  return std::ranges::all_of(seen, [](bool s) { return s; });
}

}  // namespace context::storyboard_selection
