#include "app/pipeline/recent_activity.h"

#include <set>

#include <fmt/format.h>

#include "core/log.h"
#include "turn/text/chars.h"

namespace app::pipeline {
namespace {

constexpr std::string_view kSeparator = "\n--- next screen ---\n";

// Whitespace runs folded to one space, so the same screen read twice with different line breaks
// counts once.
std::string normalized(std::string_view text) {
  std::string out;
  bool in_word = false;
  for (std::size_t at = 0; at < text.size();) {
    const text::Char c = text::char_at(text, at);
    if (text::is_whitespace(c.value)) {
      in_word = false;
    } else {
      if (!in_word && !out.empty()) out.push_back(' ');
      out.append(text.substr(c.offset, c.size));
      in_word = true;
    }
    at = c.end();
  }
  return out;
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view byte_prefix(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  while (end < text.size()) {
    const text::Char c = text::char_at(text, end);
    if (c.end() > limit) break;
    end = c.end();
  }
  return text.substr(0, end);
}

}  // namespace

std::string recent_screens_text(std::span<const context::background::CapturedFrame> frames) {
  std::set<std::string> seen;
  std::string joined;
  for (const auto& frame : frames) {
    const std::string_view text = text::trim(frame.ocr_text);
    if (text.empty()) continue;
    if (!seen.insert(normalized(text)).second) continue;
    if (!joined.empty()) joined.append(kSeparator);
    joined.append(text::char_prefix(text, kRecentScreenChars));
  }
  return std::string(byte_prefix(joined, kRecentTextBytes));
}

cloud::MessagesRequest recent_activity_request(std::string_view screens_text) {
  cloud::MessagesRequest request;
  request.model = "claude-haiku-4-5-20251001";
  request.max_tokens = 160;
  request.content = fmt::format(
      "These are OCR text snapshots of my screen over the ~30 seconds BEFORE I spoke a request (oldest to newest). "
      "In ONE or TWO short sentences, summarize what I was doing/looking at \u2014 the apps, pages, and topics. Be "
      "concrete and concise. No preamble, no bullet points, just the summary, written in the first person (\"I was "
      "\u2026\").\n\n{}",
      screens_text);
  return request;
}

boost::asio::awaitable<std::string> summarize_recent_activity(
    core::Runtime& runtime, const cloud::MessagesClient& client,
    std::span<const context::background::CapturedFrame> frames) {
  const std::string screens = recent_screens_text(frames);
  if (screens.empty()) co_return std::string();
  auto request = recent_activity_request(screens);
  auto outcome = co_await client.send_async(runtime, std::move(request));
  auto& log = core::log::logger(core::log::target::app);
  if (!outcome) {
    const auto& failure = outcome.error();
    if (failure.kind == cloud::FailureKind::Status) {
      log.warn("recent-activity summary HTTP {}", failure.status);
    } else if (failure.kind == cloud::FailureKind::NoResponse) {
      log.warn("recent-activity summary request failed: {}", failure.detail);
    }
    co_return std::string();
  }
  co_return std::string(text::trim(outcome->first_text().value_or("")));
}

}  // namespace app::pipeline
