#include "context/review/storyboard_selection_ask.h"

#include <chrono>
#include <fstream>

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
bool is_connection_failure(std::string_view detail) {
  return !is_timeout(detail) &&
         (detail.find("onnect") != std::string_view::npos || detail.find("resolve") != std::string_view::npos);
}

}  // namespace

cloud::MessagesRequest stage_request(Blocks content) {
  return cloud::MessagesRequest{std::string(kModel), kMaxTokens, std::string(kSystemPrompt), std::move(content)};
}

void write_replay_record(const std::optional<std::filesystem::path>& replay_dir, std::string_view name,
                         const core::Json& value) {
  if (!replay_dir) return;
  std::ofstream out(*replay_dir / std::string(name), std::ios::binary | std::ios::trunc);
  out << core::to_compact(value);
  if (!out) core::log::logger(kLogTarget).debug("Could not write replay record {}", name);
}

boost::asio::awaitable<std::optional<core::Json>> ask(core::Runtime& runtime, const cloud::MessagesClient& client,
                                                      std::string stage, Blocks content,
                                                      std::optional<std::filesystem::path> replay_dir) {
  auto& log = core::log::logger(kLogTarget);
  cloud::MessagesRequest request = stage_request(std::move(content));
  if (replay_dir) write_replay_record(replay_dir, stage + "-request.json", cloud::request_body(request));

  const auto sent = std::chrono::steady_clock::now();
  auto outcome = co_await client.send_async(runtime, std::move(request));
  const std::uint64_t elapsed = elapsed_ms(sent);

  if (!outcome) {
    const auto& failure = outcome.error();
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
    write_replay_record(replay_dir, stage + "-response.json",
                        Json{{"status", failure.status}, {"elapsed_ms", elapsed}, {"body", std::move(*body)}});
    log.warn("Storyboard {} HTTP {}", stage, failure.status);
    co_return std::nullopt;
  }

  const cloud::MessagesReply& reply = *outcome;
  write_replay_record(replay_dir, stage + "-response.json",
                      Json{{"status", reply.status}, {"elapsed_ms", elapsed}, {"body", reply.body}});
  if (reply.stop_reason == "max_tokens") {
    log.warn("Storyboard {} response exceeded its output limit; refusing a partial review", stage);
    co_return std::nullopt;
  }
  auto parsed = parse_stage_response(reply.joined_text("\n").value_or(""), stage);
  if (!parsed) {
    log.warn("Storyboard {} response parsing failed: {}", stage, parsed.error());
    write_replay_record(replay_dir, stage + "-parse-error.json", Json{{"stage", stage}, {"reason", parsed.error()}});
    co_return std::nullopt;
  }
  co_return std::move(*parsed);
}

}  // namespace context::storyboard_selection
