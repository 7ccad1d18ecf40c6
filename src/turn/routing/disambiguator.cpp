/*
 * Asks a language model whether a voice transcript is a note to keep or a request for the agent.
 * build_prompt quotes the transcript inside fixed instructions and examples. classify sends the
 * prompt through the messages client and reads the first content block. parse_reply turns the
 * one-word answer into a verdict, leaning towards Agent whenever the answer is not clearly NOTE.
 * shared() holds one process-wide instance built from the configured AI base address.
 */
#include "turn/routing/disambiguator.h"

#include <fmt/format.h>

#include "core/config.h"
#include "core/log.h"
#include "turn/routing/dispatch.h"
#include "turn/routing/dispatch_words.h"
#include "turn/text/chars.h"

namespace disambiguator {
namespace {

constexpr std::string_view kPromptHead =
    "You are classifying short voice transcripts for a screen-aware voice assistant called Tavro.\n"
    "The user just spoke a transcript. Reply with ONLY one word: NOTE or AGENT.\n"
    "\n"
    "NOTE = the user is dictating something they want recorded \u2014 a thought, fact, observation, or status "
    "they're capturing for later reference. Tavro just saves it; no action taken.\n"
    "AGENT = the user is asking Tavro to do something \u2014 answer a question, run a task, query a service, "
    "make something happen.\n"
    "\n"
    "Examples:\n"
    "- \"the api key for asana is in my keychain\" \u2192 NOTE\n"
    "- \"jot down that we should switch databases\" \u2192 NOTE\n"
    "- \"the meeting moved to 3pm tomorrow\" \u2192 NOTE\n"
    "- \"what's the weather\" \u2192 AGENT\n"
    "- \"create a google doc with my q4 plan\" \u2192 AGENT\n"
    "- \"remind me to email mom\" \u2192 AGENT\n"
    "- \"is there a meeting at 3pm tomorrow?\" \u2192 AGENT\n"
    "- \"can you note that the build failed and investigate\" \u2192 AGENT\n"
    "\n"
    "Transcript: \"";

constexpr std::string_view kPromptTail =
    "\"\n"
    "\n"
    "Reply:";

// Works character by character, as text::char_at splits the text, rather than byte by byte.
std::string uppercase(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    text::Char c = text::char_at(text, pos);
    out += text::uppercase(c.value);
    pos = c.end();
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); pos = text::char_at(text, pos).end()) ++n;
  return n;
}

// Trims non-letter characters from both ends, so "**Note.**" becomes "Note".
std::string_view strip_non_letters(std::string_view text) {
  while (!text.empty()) {
    text::Char first = text::char_at(text, 0);
    if (dispatch::is_letter(first.value)) break;
    text.remove_prefix(first.size);
  }
  while (!text.empty()) {
    text::Char last = text::last_char(text);
    if (dispatch::is_letter(last.value)) break;
    text.remove_suffix(last.size);
  }
  return text;
}

std::string failure_message(const cloud::MessagesFailure& failure) {
  switch (failure.kind) {
    case cloud::FailureKind::NoResponse:
      return fmt::format("disambiguator HTTP error: {}", failure.detail);
    case cloud::FailureKind::Status:
      return fmt::format("disambiguator API error {}: {}", failure.status, failure.detail);
    case cloud::FailureKind::NotJson:
      return fmt::format("disambiguator JSON parse: {}", failure.detail);
  }
  // Reached only for a failure kind outside the three handled.
  return fmt::format("disambiguator HTTP error: {}", failure.detail);
}

}  // namespace

std::string build_prompt(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Backslashes and double quotes are escaped so the transcript cannot end its quoted string
  // early. For example, the spoken say "hi" goes in as say \"hi\".
  for (char c : text) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else {
      escaped += c;
    }
  }
  std::string prompt;
  prompt.reserve(kPromptHead.size() + escaped.size() + kPromptTail.size());
  prompt += kPromptHead;
  prompt += escaped;
  prompt += kPromptTail;
  return prompt;
}

bool parse_reply(std::string_view reply) {
  const std::string word = uppercase(strip_non_letters(reply));
  // Only an answer that starts with NOTE after stripping counts as a note. "note." gives NOTE and
  // so false, while "AGENT", an empty reply or anything else returns true.
  const bool note = char_count(word) > 3 && word.starts_with("NOTE");
  return !note;
}

Disambiguator::Disambiguator(std::string base_url, std::chrono::milliseconds timeout)
    : client_(std::move(base_url), timeout) {}

core::Result<Verdict> Disambiguator::classify(std::string_view text) const {
  cloud::MessagesRequest request{
      .model = std::string(kModel),
      .max_tokens = kMaxTokens,
      .system = std::nullopt,
      .content = build_prompt(text),
  };
  auto reply = client_.send(request);
  if (!reply) return core::fail(failure_message(reply.error()));
  // A reply without a first text block is an error rather than a guess.
  if (reply->content.empty() || !reply->content.front().text) {
    return core::fail("disambiguator: missing content[0].text");
  }
  const std::string answer = uppercase(text::trim(*reply->content.front().text));

  auto& log = core::log::logger(core::log::target::dispatch);
  const std::string shown = dispatch::quoted_for_log(dispatch::truncate_for_log(text));
  // Agent is logged at debug level and Note at info level.
  if (parse_reply(answer)) {
    log.debug("Disambiguator: classified as Agent (transcript: {})", shown);
    return Verdict::Agent;
  }
  log.info("Disambiguator: classified as Note (transcript: {})", shown);
  return Verdict::Note;
}

boost::asio::awaitable<core::Result<Verdict>> Disambiguator::classify_async(core::Runtime& runtime,
                                                                            std::string text) const {
  // Named before the co_await: GCC 12 mishandles init-captures of a temporary lambda there.
  auto job = [this, text = std::move(text)] { return classify(text); };
  // The job captures this, so the Disambiguator must outlive it; shared() returns a static
  // instance that does.
  co_return co_await runtime.run_blocking(std::move(job));
}

const Disambiguator& shared() {
  // Built once, on the first call, from the configuration current at that time; later changes to
  // ai_base_url do not reach it.
  static const Disambiguator instance(config::current().ai_base_url);
  return instance;
}

}  // namespace disambiguator
