#pragma once
// What the pipeline needs for one task, kept by the queue from enqueue until the pipeline takes
// it. Members arrive with the parts that own their types: the turn's capture data, the recording
// context snapshot with the captured selection, the timed words and the plan.
#include <filesystem>
#include <optional>

namespace task_queue {

struct TaskContext {
  std::optional<std::filesystem::path> replay_dir;
};

}  // namespace task_queue
