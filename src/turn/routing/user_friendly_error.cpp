/*
 * Maps an internal agent error to a fixed sentence by scanning an ordered rule table for the first
 * rule whose trigger occurs in the message, case-sensitively. The credits rule builds its sentence
 * around the given billing address instead. With no match, the raw message is passed through,
 * shortened. The one-argument form only supplies the address from the current configuration.
 */
#include "turn/routing/user_friendly_error.h"

#include <algorithm>
#include <array>

#include "core/config.h"
#include "turn/text/chars.h"

namespace dispatch {
namespace {

// Counted in characters, so a multibyte character is never cut.
constexpr std::size_t kRawErrorChars = 100;

struct Rule {
  std::array<std::string_view, 3> triggers;  // unused slots stay empty
  std::string_view sentence;                 // empty for the credits rule, which needs the billing address
};

// Order matters: the first rule with a matching trigger wins.
constexpr std::array<Rule, 10> kRules = {{
    {{"spawn `hermes acp`", "spawn hermes"},
     "I can't start the Hermes agent. Make sure `hermes` is installed and on your PATH."},
    {{"session task ended", "session connect_with", "worker dead"},
     "The Hermes session crashed. Restart Tavro and try again."},
    {{"ACP prompt error", "ACP error"}, "The Hermes agent ran into a protocol error. Try rephrasing your request."},
    {{"hermes session lost", "response channel dropped"}, "Lost the connection to Hermes mid-turn. Try again."},
    {{"turn stalled"}, "The agent stopped responding. I've reset the session \u2014 try again."},
    {{"API key"}, "I need an API key to think. Could you set one up in the settings?"},
    {{"credit balance", "billing", "purchase credits"}, ""},
    {{"Rate limited", "rate_limit"}, "I'm being rate limited. Give me a moment."},
    {{"overloaded"}, "Claude is overloaded right now. Please try again in a moment."},
    {{"Failed to reach", "connection"}, "I can't reach the API right now. Check your internet connection."},
}};

}  // namespace

std::string user_friendly_error(std::string_view error, std::string_view billing_url) {
  // Example: "API key invalid: connection reset" gets the API key sentence, because that rule
  // comes before the connection rule.
  for (const Rule& rule : kRules) {
    bool hit = std::ranges::any_of(
        rule.triggers, [&](std::string_view t) { return !t.empty() && error.find(t) != std::string_view::npos; });
    if (!hit) continue;
    // An empty sentence marks the credits rule. For example, "billing error" with address u gives
    // "Your API credits have run out. Please add credits at u."
    if (rule.sentence.empty()) {
      std::string out = "Your API credits have run out. Please add credits at ";
      out += billing_url;
      out += '.';
      return out;
    }
    return std::string(rule.sentence);
  }
  std::string out = "I ran into an error: ";
  out += text::char_prefix(error, kRawErrorChars);
  return out;
}

std::string user_friendly_error(std::string_view error) {
  return user_friendly_error(error, config::current().billing_console_url);
}

}  // namespace dispatch
