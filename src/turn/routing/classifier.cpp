/*
 * Sorts a spoken request into screen-aware, action-only or conversational, using fixed word lists
 * and a cursor track. Screen hints add up to a score: a screen phrase gives 3, any click ORs in 4,
 * a deictic word with more than ten track points adds 5, and more than twenty points spread over
 * more than 200 in x or y add 2. A score of 3 or more means screen-aware. Otherwise, an action
 * phrase anywhere or an imperative first word makes it action-only, and everything else is
 * conversational. Each outcome is logged with its reasons.
 */
#include "turn/routing/classifier.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/log.h"
#include "turn/routing/dispatch.h"
#include "turn/routing/dispatch_words.h"
#include "turn/text/chars.h"

namespace classifier {
namespace {

constexpr std::string_view kLogTarget = "tavro_lib::classifier";

constexpr std::array<std::string_view, 24> kScreenPhrases = {
    "this",        "that",       "these",           "those",       "here",         "there",
    "screen",      "looking at", "selected",        "highlighted", "cursor",       "pointed at",
    "clicking on", "showing",    "right here",      "over here",   "on my screen", "on the screen",
    "what's on",   "what is on", "what do you see", "read this",   "what you see", "can you see",
};

constexpr std::array<std::string_view, 6> kDeicticWords = {"this", "that", "these", "those", "here", "there"};

// These are matched as substrings of the lowered text. Because the text was trimmed, a trailing
// space requires a following word, so a request ending in "google" does not match "google ".
constexpr std::array<std::string_view, 20> kActionPhrases = {
    "create a",      "make a",         "write a",        "build a",      "send email",
    "send an email", "send a message", "search the web", "search for",   "google ",
    "schedule ",     "set a reminder", "set a timer",    "set an alarm", "take a screenshot",
    "take a note",   "play music",     "play a song",    "download ",    "install ",
};

// Compared only with the first whitespace-separated word, and exactly, so "open," does not count.
constexpr std::array<std::string_view, 23> kImperativeFirstWords = {
    "set",    "run",    "make",    "send",    "open",     "play",     "call",     "find",
    "move",   "copy",   "write",   "build",   "close",    "create",   "launch",   "search",
    "delete", "rename", "install", "compose", "schedule", "download", "generate",
};

// Screen points a cursor has to travel across before its movement counts as pointing at things.
constexpr double kPointingExtent = 200.0;

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::ranges::find(list, word) != list.end();
}

// A phrase of several words may sit anywhere; a single word has to be a whole whitespace-separated
// word, so "this," or "thistle" are not pointing at the screen.
bool mentions_screen(std::string_view lower, const std::vector<std::string_view>& words) {
  return std::ranges::any_of(kScreenPhrases, [&](std::string_view phrase) {
    if (phrase.find(' ') != std::string_view::npos) return lower.find(phrase) != std::string_view::npos;
    return std::ranges::find(words, phrase) != words.end();
  });
}

// Requires a non-empty track, since the minmax results are read; the one caller passes more than
// twenty points.
bool spans_distance(CursorTrack track) {
  auto [min_x, max_x] = std::ranges::minmax(track, {}, &TrackPoint::x);
  auto [min_y, max_y] = std::ranges::minmax(track, {}, &TrackPoint::y);
  return max_x.x - min_x.x > kPointingExtent || max_y.y - min_y.y > kPointingExtent;
}

}  // namespace

std::string_view log_form(IntentCategory category) {
  switch (category) {
    case IntentCategory::ScreenAware:
      return "ScreenAware";
    case IntentCategory::ActionOnly:
      return "ActionOnly";
    case IntentCategory::Conversational:
      return "Conversational";
  }
  // Reached only for a value outside the three enumerators.
  return "Conversational";
}

IntentCategory classify_intent(std::string_view text, CursorTrack track) {
  // Text that is blank after trimming is conversational, without the track being looked at.
  const std::string lower = text::lowercase(text::trim(text));
  if (lower.empty()) return IntentCategory::Conversational;
  const auto words = dispatch::whitespace_words(lower);
  auto& log = core::log::logger(kLogTarget);

  // Starts at 3 or 0. A click then ORs in 4, giving 4 or 7, which is past the threshold either
  // way.
  int score = mentions_screen(lower, words) ? 3 : 0;
  const auto clicks = std::ranges::count_if(track, &TrackPoint::click);
  // A click while speaking is as strong a hint as any phrase, whatever else was said.
  if (clicks > 0) score |= 4;
  if (track.size() > 10 &&
      std::ranges::any_of(kDeicticWords, [&](std::string_view w) { return dispatch::contains_whole_word(lower, w); })) {
    score += 5;
  }
  if (track.size() > 20 && spans_distance(track)) score += 2;

  if (score >= 3) {
    log.info("[classifier] ScreenAware (score={}, clicks={}, trail={}): {}", score, clicks, track.size(), dispatch::quoted_for_log(text));
    return IntentCategory::ScreenAware;
  }

  const bool phrase =
      std::ranges::any_of(kActionPhrases, [&](std::string_view p) { return lower.find(p) != std::string_view::npos; });
  const bool imperative = !words.empty() && contains(kImperativeFirstWords, words.front());
  if (phrase || imperative) {
    log.info("[classifier] ActionOnly (phrase={}, imperative={}): {}", phrase, imperative, dispatch::quoted_for_log(text));
    return IntentCategory::ActionOnly;
  }
  log.info("[classifier] Conversational: {}", dispatch::quoted_for_log(text));
  return IntentCategory::Conversational;
}

}  // namespace classifier
