#pragma once
// Which kind of task a request is, from its words and from what the cursor did while it was
// spoken. Deterministic: no model is asked.
#include <span>
#include <string_view>

namespace classifier {

enum class IntentCategory { ScreenAware, ActionOnly, Conversational };

// "ScreenAware", "ActionOnly", "Conversational": the form logs and plans carry.
[[nodiscard]] std::string_view log_form(IntentCategory category);

// What routing needs of one point of the capture session's cursor track.
struct TrackPoint {
  double x = 0;  // global display points
  double y = 0;
  bool click = false;  // a Click event rather than a Move
};
using CursorTrack = std::span<const TrackPoint>;

// Logs its reasoning on "tavro_lib::classifier" as "[classifier] …".
[[nodiscard]] IntentCategory classify_intent(std::string_view text, CursorTrack track);

}  // namespace classifier
