// Prefix routing, the yellow-flag test and log truncation: the decisions made before any model
// is asked.
#include "turn/routing/dispatch.h"

#include <gtest/gtest.h>

#include "routing_test_support.h"

namespace {

using classifier::IntentCategory;

// A NoteRoute needs the text, trimmed and compared without case, to begin with a note phrase
// followed by a non-word character or the end; matched_pattern is the phrase in lower case, and
// content drops leading spaces, no-break spaces, colons, commas, dashes, em dashes and periods and
// trailing whitespace, while an apostrophe, as in note that's odd, ends the prefix and is kept.
TEST(Route, NotePrefixesEndAtAWordBoundaryAndDropLeadingSeparators) {
  struct Case {
    std::string text;
    std::string content;
    std::string pattern;
  };
  const Case cases[] = {
      {"Note that: milk", "milk", "note that"},
      {"  note that\n", "", "note that"},
      {"remember that", "", "remember that"},
      {"Remember that \u2014 , - . buy eggs.  ", "buy eggs.", "remember that"},
      {"make a note - call Bob", "call Bob", "make a note"},
      {"TAKE A NOTE:\u00A0the build is green", "the build is green", "take a note"},
      {"For the record, it worked on Tuesday", "it worked on Tuesday", "for the record"},
      {"note that's odd", "'s odd", "note that"},
      {"note that,\u2014café au lait", "café au lait", "note that"},
      // The Kelvin sign lowers to a one-byte "k": the content is cut after the prefix's
      // characters, not after as many bytes as the lower-cased prefix has.
      {"MA\u212AE A NOTE: call Bob", "call Bob", "make a note"},
  };
  for (const auto& c : cases) {
    // An empty track leaves the words alone to decide the route.
    auto routed = dispatch::route(c.text, {});
    const auto* note = std::get_if<dispatch::NoteRoute>(&routed);
    ASSERT_NE(note, nullptr) << c.text;
    EXPECT_EQ(note->content, c.content) << c.text;
    EXPECT_EQ(note->matched_pattern, c.pattern) << c.text;
  }
}

// Text without a note prefix goes to the classifier: Notebook and thatch do not end at a word
// boundary, and the underscore in note_draft keeps that from being a prefix too; conversational is
// true exactly when the category is Conversational.
TEST(Route, EverythingElseIsClassified) {
  struct Case {
    std::string text;
    IntentCategory category;
  };
  const Case cases[] = {
      {"Notebook prices are up again", IntentCategory::Conversational},
      {"note thatch roofs are expensive", IntentCategory::Conversational},
      {"take a note_draft", IntentCategory::ActionOnly},  // not a note prefix, but an action phrase
      {"please note that down", IntentCategory::ScreenAware},  // "that" points at the screen
      {"what's on my screen", IntentCategory::ScreenAware},
      {"open the terminal", IntentCategory::ActionOnly},
      {"how are you", IntentCategory::Conversational},
      {"", IntentCategory::Conversational},
  };
  for (const auto& c : cases) {
    auto routed = dispatch::route(c.text, {});
    const auto* classified = std::get_if<dispatch::ClassifiedRoute>(&routed);
    ASSERT_NE(classified, nullptr) << c.text;
    EXPECT_EQ(classified->category, c.category) << c.text;
    EXPECT_EQ(classified->conversational, c.category == IntentCategory::Conversational) << c.text;
  }
}

// One clicked track point is enough to lift words that would be Conversational to ScreenAware, and
// conversational turns false with it.
TEST(Route, AClickMakesAnyRequestScreenAware) {
  const classifier::TrackPoint click[] = {{.x = 10, .y = 10, .click = true}};
  auto routed = dispatch::route("how are you", click);
  const auto* classified = std::get_if<dispatch::ClassifiedRoute>(&routed);
  ASSERT_NE(classified, nullptr);
  EXPECT_EQ(classified->category, IntentCategory::ScreenAware);
  EXPECT_FALSE(classified->conversational);
}

// A flag needs four or more words containing a letter, a note word such as keep, noted, note or
// remember, and no opener at the start; some openers such as is need a following space, so isolate
// is not one, while show matches even inside showroom.
TEST(HasYellowFlags, OnlyStatementsOfFourWordsOrMoreThatMentionNoting) {
  struct Case {
    std::string text;
    bool flagged;
  };
  const Case cases[] = {
      {"keep this for later", true},
      {"  Noted the server is down ", true},
      {"isolate this note for later", true},        // "is " needs its space
      {"the api key is in my keychain remember", true},
      {"this for later", false},                    // three words
      {"the 3 4 5 for later", false},               // words without a letter do not count
      {"remind me to note the milk", false},        // opens like a command
      {"What should I jot down", false},
      {"showroom notes for later today", false},    // "show" is an opener without a space
      {"the meeting moved to 3pm tomorrow", false}, // no note word
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dispatch::has_yellow_flags(c.text), c.flagged) << c.text;
}

// Whitespace is trimmed first; up to 80 characters pass unchanged, and longer text keeps 77
// characters plus three dots, 80 in all. Counting is by character, not byte: 81 é, which is 162
// bytes, becomes 77 é followed by the dots.
TEST(TruncateForLog, KeepsEightyCharactersAndCutsLongerTextToSeventySevenPlusDots) {
  const std::string eighty(80, 'a');
  const std::string cut = std::string(77, 'a') + "...";
  std::string e81;
  std::string e77;
  for (int i = 0; i < 81; ++i) e81 += "é";
  for (int i = 0; i < 77; ++i) e77 += "é";
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"  " + eighty + "\n", eighty},
      {eighty + "a", cut},
      {e81, e77 + "..."},
      {"  short  ", "short"},
  };
  for (const auto& c : cases) EXPECT_EQ(dispatch::truncate_for_log(c.text), c.expected) << c.text;
}

TEST(QuotedForLog, EscapesWhatCouldBreakALogLine) {
  EXPECT_EQ(dispatch::quoted_for_log("say \"hi\"\nC:\\tmp\t\x1b[31m é"),
            "\"say \\\"hi\\\"\\nC:\\\\tmp\\t\\u{1b}[31m é\"");
  EXPECT_EQ(dispatch::quoted_for_log(""), "\"\"");
}

}  // namespace
