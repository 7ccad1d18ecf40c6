// Intent classification from words and the cursor track, and the plan built on it. The log line
// is checked where it is the only place the score shows.
#include "turn/routing/classifier.h"

#include <gtest/gtest.h>

#include "routing_test_support.h"
#include "turn/routing/planner.h"

namespace {

using classifier::IntentCategory;
using classifier::TrackPoint;

// `points` cursor samples moving along a straight line from (100, 100) over the given extents;
// the first `clicks` of them are clicks.
std::vector<TrackPoint> track(std::size_t points, double x_extent = 0, double y_extent = 0, std::size_t clicks = 0) {
  std::vector<TrackPoint> out;
  for (std::size_t i = 0; i < points; ++i) {
    double f = points > 1 ? static_cast<double>(i) / static_cast<double>(points - 1) : 0.0;
    out.push_back({.x = 100 + f * x_extent, .y = 100 + f * y_extent, .click = i < clicks});
  }
  return out;
}

struct Case {
  std::string text;
  std::vector<TrackPoint> track;
  IntentCategory category;
  std::string log;  // the classifier's line, at info level
};

TEST(ClassifyIntent, ScoresWordsClicksPointingAndMovement) {
  const Case cases[] = {
      {"what's on my screen", {}, IntentCategory::ScreenAware,
       R"(info [classifier] ScreenAware (score=3, clicks=0, trail=0): "what's on my screen")"},
      // A click lifts any request to ScreenAware; with a screen phrase the bits combine (3 | 4).
      {"how are you", track(1, 0, 0, 1), IntentCategory::ScreenAware,
       R"(info [classifier] ScreenAware (score=4, clicks=1, trail=1): "how are you")"},
      {"What's on my screen?", track(3, 0, 0, 2), IntentCategory::ScreenAware,
       R"(info [classifier] ScreenAware (score=7, clicks=2, trail=3): "What's on my screen?")"},
      // "this," is not the word "this", but it is a deictic whole word once the cursor moved.
      {"what about this, then", track(11), IntentCategory::ScreenAware,
       R"(info [classifier] ScreenAware (score=5, clicks=0, trail=11): "what about this, then")"},
      {"what about this, then", track(10), IntentCategory::Conversational,
       R"(info [classifier] Conversational: "what about this, then")"},
      {"fix that", track(21, 200, 200), IntentCategory::ScreenAware,
       R"(info [classifier] ScreenAware (score=8, clicks=0, trail=21): "fix that")"},
      {"fix that", track(21, 0, 201), IntentCategory::ScreenAware,
       R"(info [classifier] ScreenAware (score=10, clicks=0, trail=21): "fix that")"},
      {"fix that", track(20, 500, 500), IntentCategory::ScreenAware,
       R"(info [classifier] ScreenAware (score=8, clicks=0, trail=20): "fix that")"},
      // Movement alone never reaches the threshold.
      {"summarise the report", track(40, 900, 900), IntentCategory::Conversational,
       R"(info [classifier] Conversational: "summarise the report")"},
      {"thistle and thereafter", track(11), IntentCategory::Conversational,
       R"(info [classifier] Conversational: "thistle and thereafter")"},
      {"Open the terminal", {}, IntentCategory::ActionOnly,
       R"(info [classifier] ActionOnly (phrase=false, imperative=true): "Open the terminal")"},
      {"search for flights to Oslo", {}, IntentCategory::ActionOnly,
       R"(info [classifier] ActionOnly (phrase=true, imperative=true): "search for flights to Oslo")"},
      {"could you google the weather", {}, IntentCategory::ActionOnly,
       R"(info [classifier] ActionOnly (phrase=true, imperative=false): "could you google the weather")"},
      {"what is google", {}, IntentCategory::Conversational,  // "google " needs its trailing space
       R"(info [classifier] Conversational: "what is google")"},
      {"opener of the year", {}, IntentCategory::Conversational,
       R"(info [classifier] Conversational: "opener of the year")"},
      {"how are you", {}, IntentCategory::Conversational, R"(info [classifier] Conversational: "how are you")"},
      // A typed request is outside input: a newline in it must not start a line of its own.
      {"how are you\nerror forged", {}, IntentCategory::Conversational,
       R"(info [classifier] Conversational: "how are you\nerror forged")"},
  };
  for (const auto& c : cases) {
    tavro_test::LogCapture log("tavro_lib::classifier");
    EXPECT_EQ(classifier::classify_intent(c.text, c.track), c.category) << c.text;
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.log}) << c.text;
  }
}

TEST(ClassifyIntent, BlankTextIsConversationalEvenWithAClick) {
  const auto clicked = track(1, 0, 0, 1);
  EXPECT_EQ(classifier::classify_intent(" \n\t", clicked), IntentCategory::Conversational);
}

TEST(PlanExecution, NeedsTheScreenExactlyForScreenAwareRequests) {
  struct PlanCase {
    std::string text;
    std::vector<TrackPoint> track;
    std::string description;
    bool needs_screen;
  };
  const PlanCase cases[] = {
      {"read this", {}, "ScreenAware", true},
      {"tell me a joke", track(1, 0, 0, 1), "ScreenAware", true},
      {"send an email to Ann", {}, "ActionOnly", false},
      {"tell me a joke", {}, "Conversational", false},
  };
  for (const auto& c : cases) {
    tavro_test::LogCapture log("tavro_lib::planner");
    auto plan = planner::plan_execution(c.text, c.track);
    EXPECT_EQ(plan.description, c.description) << c.text;
    EXPECT_EQ(plan.needs_screen, c.needs_screen) << c.text;
    const std::string line =
        "info [planner] screen=" + std::string(c.needs_screen ? "true" : "false") + " \u2014 " + c.description;
    EXPECT_EQ(log.lines(), std::vector<std::string>{line}) << c.text;
  }
}

}  // namespace
