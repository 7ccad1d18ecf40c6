/*
 * Turns the intent classifier's category into a plan that needs the screen exactly for
 * ScreenAware, and logs each decision on the planner target.
 */
#include "turn/routing/planner.h"

#include "core/log.h"

namespace planner {

Plan plan_execution(std::string_view text, classifier::CursorTrack track) {
  const auto category = classifier::classify_intent(text, track);
  Plan plan{std::string(classifier::log_form(category)), category == classifier::IntentCategory::ScreenAware};
  core::log::logger("tavro_lib::planner").info("[planner] screen={} \u2014 {}", plan.needs_screen, plan.description);
  return plan;
}

}  // namespace planner
