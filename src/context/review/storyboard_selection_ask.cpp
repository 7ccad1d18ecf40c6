/*
 * Sends one stage's content to the messages client on a blocking job, keeps the request and
 * response in the replay folder, and returns the parsed reply or nothing. ask builds its request
 * with stage_request from the caller's blocks and hands those blocks back once the request is
 * sent. Replay records go through write_replay_record and response_record, which check nesting
 * depth with the loop-based nested_deeper_than before JSON is copied or written. Three failure
 * paths are handled before parsing: no response, an HTTP failure status, and a reply cut off at
 * its token limit.
 */
#include "context/review/storyboard_selection_ask.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "context/review/storyboard_selection_parse.h"
#include "core/log.h"

namespace context::storyboard_selection {
namespace {

using core::Json;

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// The transport reports failures as text only; these are the wordings core::http uses for an
// expired time-out and curl uses for every failure to connect ("Could not connect", "Failed to
// connect", "Couldn't connect", "Connection refused").
bool is_timeout(std::string_view detail) { return detail.find("timed out") != std::string_view::npos; }
// Timeout wordings are excluded first, so a message that mentions both a time-out and a connection
// counts only as a time-out.
bool is_connection_failure(std::string_view detail) {
  return !is_timeout(detail) &&
         (detail.find("onnect") != std::string_view::npos || detail.find("resolve") != std::string_view::npos);
}

// The body is checked before it is copied into the record: the copy alone would recurse once per
// level of a reply nested 100,000 deep.
Json response_record(long status, std::uint64_t elapsed, const Json& body) {
  Json record{{"status", status}, {"elapsed_ms", elapsed}};
  // The limit is one less than kMaxRecordDepth because the body sits one level inside the record,
  // which keeps the whole record within kMaxRecordDepth.
  if (nested_deeper_than(body, kMaxRecordDepth - 1)) {
    record["error"] = fmt::format("Response body nested deeper than {} levels was not recorded", kMaxRecordDepth - 1);
  } else {
    record["body"] = body;
  }
  return record;
}

}  // namespace

bool nested_deeper_than(const Json& value, std::size_t limit) {
  // An explicit stack replaces recursion; each entry carries how many structured levels lie above
  // it. For [[1]] with limit 1, the outer array is level 1, which is within the limit, and the
  // inner array is level 2, so the result is true. Scalars never add a level.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [node, above] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (above + 1 > limit) return true;
    for (const Json& child : *node) pending.emplace_back(&child, above + 1);
  }
  return false;
}

cloud::MessagesRequest stage_request(Blocks content) {
  return cloud::MessagesRequest{std::string(kModel), kMaxTokens, std::string(kSystemPrompt), std::move(content)};
}

void write_replay_record(const std::optional<std::filesystem::path>& replay_dir, std::string_view name,
                         const core::Json& value) {
  if (!replay_dir) return;
  auto& log = core::log::logger(kLogTarget);
  std::string text;
  if (nested_deeper_than(value, kMaxRecordDepth)) {
    log.warn("Replay record {} is nested deeper than {} levels; an error record stands in", name, kMaxRecordDepth);
    text = core::to_compact(Json{{"error", fmt::format("Record nested deeper than {} levels was not written",
                                                       kMaxRecordDepth)}});
  } else {
    text = core::to_compact(value);
  }
  // Truncation makes a rerun of the same stage replace the earlier file. A failed write is logged
  // only at debug level.
  std::ofstream out(*replay_dir / std::string(name), std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) log.debug("Could not write replay record {}", name);
}

boost::asio::awaitable<std::optional<core::Json>> ask(core::Runtime& runtime, const cloud::MessagesClient& client,
                                                      std::string stage, Blocks& content,
                                                      std::optional<std::filesystem::path> replay_dir) {
  auto& log = core::log::logger(kLogTarget);
  // Shared with the blocking job, which may outlive this frame when the runtime shuts down.
  auto request = std::make_shared<cloud::MessagesRequest>(stage_request(std::move(content)));
  if (replay_dir) write_replay_record(replay_dir, stage + "-request.json", cloud::request_body(*request));
  const auto sent = std::chrono::steady_clock::now();
  // The client is captured by reference and the request by shared pointer, so the request stays
  // alive for the job even if this frame is gone.
  auto send = [&client, request] { return client.send(*request); };
  cloud::MessagesClient::Outcome outcome = co_await runtime.run_blocking(std::move(send));
  const std::uint64_t elapsed = elapsed_ms(sent);
  // The blocks go back to the caller whatever the outcome, as long as the request still holds them
  // as Blocks.
  if (auto* blocks = std::get_if<Blocks>(&request->content)) content = std::move(*blocks);

  if (!outcome) {
    const auto& failure = outcome.error();
    // With no HTTP response there is no status or body, so only the error and the elapsed time are
    // recorded.
    if (failure.kind == cloud::FailureKind::NoResponse) {
      log.warn("Storyboard {} request failed (timeout={}; connection={})", stage, is_timeout(failure.detail),
               is_connection_failure(failure.detail));
      write_replay_record(replay_dir, stage + "-response.json",
                          Json{{"error", "Request failed before HTTP response"}, {"elapsed_ms", elapsed}});
      co_return std::nullopt;
    }
    // A refusal still has a body worth keeping when it is JSON; the status decides either way.
    auto body = failure.kind == cloud::FailureKind::Status ? core::parse_json(failure.detail)
                                                            : core::Result<Json>(core::fail(failure.detail));
    if (!body) {
      log.warn("Storyboard {} returned an unreadable HTTP {} response", stage, failure.status);
      co_return std::nullopt;
    }
    if (replay_dir) {
      write_replay_record(replay_dir, stage + "-response.json", response_record(failure.status, elapsed, *body));
    }
    log.warn("Storyboard {} HTTP {}", stage, failure.status);
    co_return std::nullopt;
  }

  const cloud::MessagesReply& reply = *outcome;
  if (replay_dir) {
    write_replay_record(replay_dir, stage + "-response.json", response_record(reply.status, elapsed, reply.body));
  }
  // A reply cut off at its output limit is refused even when its text would still parse.
  if (reply.stop_reason == "max_tokens") {
    log.warn("Storyboard {} response exceeded its output limit; refusing a partial review", stage);
    co_return std::nullopt;
  }
  // Text blocks are joined with newlines. A reply with no text becomes an empty string, which
  // parse_stage_response then judges.
  auto parsed = parse_stage_response(reply.joined_text("\n").value_or(""), stage);
  if (!parsed) {
    log.warn("Storyboard {} response parsing failed: {}", stage, parsed.error());
    write_replay_record(replay_dir, stage + "-parse-error.json", Json{{"stage", stage}, {"reason", parsed.error()}});
    co_return std::nullopt;
  }
  co_return std::move(*parsed);
}

}  // namespace context::storyboard_selection
