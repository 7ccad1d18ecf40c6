#pragma once
// What the pipeline needs for one task, kept by the queue from enqueue until the pipeline takes
// it. Members arrive with the parts that own their types: the turn's capture data and the
// recording context snapshot join the captured selection, the timed words and the plan.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A plain record of the voice path; only its layout is used here, nothing of the audio library.
#include "audio/timed_word.h"
#include "turn/routing/planner.h"

namespace task_queue {

struct TaskContext {
  std::optional<std::filesystem::path> replay_dir = {};
  // What was selected when the turn started; it stands for the snapshot's selected text.
  std::optional<std::string> selected_text = {};
  planner::Plan plan = {};
  std::optional<std::vector<audio::TimedWord>> words = {};  // absent for typed requests
};

}  // namespace task_queue
