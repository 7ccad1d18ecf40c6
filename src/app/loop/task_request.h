#pragma once
// A request that routing did not make a note: planned, queued (or refused out loud), stored,
// linked to its transcript and handed to the storyboard pipeline.
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/application.h"
#include "app/loop/loop_clock.h"
#include "app/loop/turn_request.h"
#include "context/capture/capture_session.h"
#include "turn/routing/classifier.h"

namespace app {

struct TaskRequest {
  TurnRequest turn;
  bool conversational = false;
  bool disambiguator_used = false;
  std::optional<std::string> selection;
  std::optional<std::string> transcript_id;
  std::optional<context::capture_session::CaptureSessionData> capture;
};

// The capture session's pointer track as routing and planning read it.
[[nodiscard]] std::vector<classifier::TrackPoint> cursor_track(
    const std::optional<context::capture_session::CaptureSessionData>& capture);

// Returns once the pipeline was started (it is not waited for) or the refusal was spoken.
boost::asio::awaitable<void> create_task(Application& application, LoopClock& clock, TaskRequest request);

// The routing decision as the task keeps it: compact JSON with "category", "disambiguator_used",
// "matched_pattern" and "screenshots_sent".
[[nodiscard]] std::string decision_trace(bool conversational, bool disambiguator_used);

}  // namespace app
