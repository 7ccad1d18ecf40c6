#pragma once
// The first decision about a request: a dictated note (saved at once, no AI work) or a task of
// some kind. Everything here is deterministic text matching; the disambiguator is asked only
// when has_yellow_flags says the heuristic answer is in doubt.
#include <string>
#include <string_view>
#include <variant>

#include "turn/routing/classifier.h"

namespace dispatch {

struct NoteRoute {
  std::string content;          // what to save; may be empty
  std::string matched_pattern;  // the prefix that made it a note
};

struct ClassifiedRoute {
  bool conversational = false;  // exactly when category is Conversational
  classifier::IntentCategory category = classifier::IntentCategory::Conversational;
};

using Route = std::variant<NoteRoute, ClassifiedRoute>;

[[nodiscard]] Route route(std::string_view text, classifier::CursorTrack track);

// True when the request reads like a statement that mentions noting something: long enough to
// be more than a command, not opened like a question or a command.
[[nodiscard]] bool has_yellow_flags(std::string_view text);

// The trimmed text, cut to 77 characters plus "..." when it is longer than 80.
[[nodiscard]] std::string truncate_for_log(std::string_view text);

// The text in double quotes with quotes, backslashes and control characters escaped, so a
// transcript cannot break a log line apart.
[[nodiscard]] std::string quoted_for_log(std::string_view text);

}  // namespace dispatch
