// The disambiguator's prompt and how its one-word replies are read; the request itself is
// exercised against a loopback server in the integration tests.
#include "turn/routing/disambiguator.h"

#include <gtest/gtest.h>

namespace {

// The prompt must end with the transcript quoted between the framing lines; backslashes are
// doubled before quotes are escaped, so a\"b becomes a\\\"b, whereas escaping quotes first would
// double the quote's own new backslash and leave the quote bare.
TEST(BuildPrompt, QuotesTheTranscriptWithBackslashesEscapedBeforeQuotes) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"the meeting moved", R"("the meeting moved")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\temp)", R"("C:\\temp")"},
      // An escaped quote in the transcript must not close the quoted text.
      {R"(a\"b)", R"("a\\\"b")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    const std::string prompt = disambiguator::build_prompt(c.text);
    const std::string tail = "\n\nTranscript: " + c.quoted + "\n\nReply:";
    // Stops the case before substr is given a start position that would wrap below zero.
    ASSERT_GE(prompt.size(), tail.size());
    EXPECT_EQ(prompt.substr(prompt.size() - tail.size()), tail) << c.text;
    EXPECT_TRUE(prompt.starts_with("You are classifying short voice transcripts for a screen-aware voice "
                                   "assistant called Tavro.\nThe user just spoke a transcript. Reply with "
                                   "ONLY one word: NOTE or AGENT.\n\nNOTE = "));
    // find and rfind agree only when the label occurs once in the whole prompt.
    EXPECT_EQ(prompt.find("Transcript:"), prompt.rfind("Transcript:")) << "one placeholder only";
  }
}

// The examples are checked as one block that ends right where the transcript placeholder begins,
// which fixes their order, the dash, quote and arrow form, and each NOTE or AGENT answer.
TEST(BuildPrompt, ExamplesAreDashQuotedArrowAnswerLines) {
  const std::string prompt = disambiguator::build_prompt("x");
  const std::string examples =
      "\n\nExamples:\n"
      "- \"the api key for asana is in my keychain\" \u2192 NOTE\n"
      "- \"jot down that we should switch databases\" \u2192 NOTE\n"
      "- \"the meeting moved to 3pm tomorrow\" \u2192 NOTE\n"
      "- \"what's the weather\" \u2192 AGENT\n"
      "- \"create a google doc with my q4 plan\" \u2192 AGENT\n"
      "- \"remind me to email mom\" \u2192 AGENT\n"
      "- \"is there a meeting at 3pm tomorrow?\" \u2192 AGENT\n"
      "- \"can you note that the build failed and investigate\" \u2192 AGENT\n\nTranscript: ";
  EXPECT_NE(prompt.find(examples), std::string::npos) << prompt;
}

// parse_reply returns false, meaning note, only when the reply's letters, ignoring case and
// leading quotes or asterisks, begin with note, so NOTES and noted count; NOT, ANOTE, N.O.T.E,
// punctuation alone and an empty reply keep the route.
TEST(ParseReply, OnlyAWordStartingWithNoteMeansNote) {
  struct Case {
    std::string reply;
    bool keep_route;
  };
  const Case cases[] = {
      {"NOTE.", false}, {"note", false},  {"Note!", false}, {"**NOTE**", false}, {"NOTES", false},
      {"\"noted\"", false}, {"AGENT", true}, {"", true},      {"No", true},        {"NO.", true},
      {"NOT", true},    {"ANOTE", true},  {"...", true},    {"N.O.T.E", true},
  };
  for (const auto& c : cases) EXPECT_EQ(disambiguator::parse_reply(c.reply), c.keep_route) << c.reply;
}

}  // namespace
