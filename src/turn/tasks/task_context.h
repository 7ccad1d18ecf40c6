#pragma once
// What the pipeline needs for one task, kept by the queue from enqueue until the pipeline takes
// it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A plain record of the voice path; only its layout is used here, nothing of the audio library.
#include "audio/timed_word.h"
#include "context/accessibility/accessibility.h"
#include "context/capture/capture_session.h"
#include "turn/routing/planner.h"

namespace task_queue {

struct TaskContext {
  std::optional<std::filesystem::path> replay_dir = {};
  // What the capture session recorded during the turn; absent for typed requests.
  std::optional<context::capture_session::CaptureSessionData> capture = {};
  // What the user was working in: the recording's last source sample, with the selection
  // captured at Ctrl+G as its selected text.
  context::accessibility::ContextSnapshot snapshot = {};
  planner::Plan plan = {};
  std::optional<std::vector<audio::TimedWord>> words = {};  // absent for typed requests
};

}  // namespace task_queue
