#pragma once
// How a task will be carried out: for now, only whether it needs to see the screen.
#include <string>
#include <string_view>

#include "turn/routing/classifier.h"

namespace planner {

struct Plan {
  std::string description;  // the category's log form, e.g. "ScreenAware"
  bool needs_screen = false;
};

[[nodiscard]] Plan plan_execution(std::string_view text, classifier::CursorTrack track);

}  // namespace planner
