// Agent failures turned into what the user sees and hears.
#include "turn/routing/user_friendly_error.h"

#include <gtest/gtest.h>

#include "core/config.h"

namespace {

constexpr std::string_view kBilling = "https://billing.example.test/credits";

// Rules are tried in order and the first match decides. "spawn hermes: connection refused" gets
// the start sentence, not a connection one. Matching is case-sensitive: "Connection refused" and
// "api key rejected" fall through to the generic sentence.
TEST(UserFriendlyError, FirstMatchingRuleWinsAndMatchingIsCaseSensitive) {
  struct Case {
    std::string error;
    std::string sentence;
  };
  const std::string credits =
      "Your API credits have run out. Please add credits at https://billing.example.test/credits.";
  const std::string reach = "I can't reach the API right now. Check your internet connection.";
  const std::string no_start = "I can't start the Hermes agent. Make sure `hermes` is installed and on your PATH.";
  const Case cases[] = {
      {"failed to spawn `hermes acp`: not found", no_start},
      {"spawn hermes: connection refused", no_start},
      {"worker dead after 3 s", "The Hermes session crashed. Restart Tavro and try again."},
      {"session connect_with failed", "The Hermes session crashed. Restart Tavro and try again."},
      {"ACP error -32603", "The Hermes agent ran into a protocol error. Try rephrasing your request."},
      {"response channel dropped", "Lost the connection to Hermes mid-turn. Try again."},
      {"turn stalled for 120 s", "The agent stopped responding. I've reset the session \u2014 try again."},
      {"missing API key; billing disabled", "I need an API key to think. Could you set one up in the settings?"},
      {"Your credit balance is too low", credits},
      {"please purchase credits", credits},
      {"429 rate_limit_error: overloaded", "I'm being rate limited. Give me a moment."},
      {"529 overloaded_error", "Claude is overloaded right now. Please try again in a moment."},
      {"Failed to reach the service", reach},
      {"lost connection", reach},
      {"Connection refused", "I ran into an error: Connection refused"},
      {"api key rejected", "I ran into an error: api key rejected"},
      {"", "I ran into an error: "},
  };
  for (const auto& c : cases) EXPECT_EQ(dispatch::user_friendly_error(c.error, kBilling), c.sentence) << c.error;
}

// The cut counts characters, not bytes. 150 two-byte "é" characters (300 bytes) become 100 of them
// (200 bytes), with nothing appended to mark the cut.
TEST(UserFriendlyError, UnknownErrorsAreCutAtAHundredCharacters) {
  std::string long_error;
  for (int i = 0; i < 150; ++i) long_error += "é";
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "é";
  EXPECT_EQ(dispatch::user_friendly_error(long_error, kBilling), "I ran into an error: " + hundred);
}

// Without an explicit link, the credits sentence takes billing_console_url from config::current().
// The assertion stops the test early if that setting is empty.
TEST(UserFriendlyError, CreditsSentenceUsesTheConfiguredBillingConsole) {
  const auto& url = config::current().billing_console_url;
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(dispatch::user_friendly_error("billing hard limit reached"),
            "Your API credits have run out. Please add credits at " + url + ".");
}

}  // namespace
