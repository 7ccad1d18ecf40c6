#pragma once
// The task record shared by the queue, the pipeline, storage and the front end.
//
// Everything the storage layer needs from here is inline: storage sits below turn in the link
// order, so it may read this header but must not call into the turn library.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/time.h"

namespace task_queue {

// Paused and Blocked are never assigned by this app; they exist because stored rows may hold them.
enum class TaskStatus { Queued, Running, Done, Paused, Blocked, Failed };

struct TaskDiff {
  std::string before;
  std::string after;
  std::string location;
  bool operator==(const TaskDiff&) const = default;
};

struct Task {
  std::string id;
  std::string instruction;
  std::optional<std::string> title;
  TaskStatus status = TaskStatus::Queued;
  std::uint64_t queue_position = 0;  // 1-based among active tasks; finished tasks keep their last one
  core::SystemTime created_at;
  core::SystemTime updated_at;
  std::optional<std::string> follow_up_question;
  std::optional<std::string> completion_summary;
  std::optional<std::string> completion_link;
  std::optional<TaskDiff> diff;
  std::optional<std::string> status_text;
  std::uint8_t color_index = 0;  // 0-3
  std::optional<std::string> decision_trace;
  std::optional<std::string> thread_id;  // not stored: a task loaded after a restart has none
  bool operator==(const Task&) const = default;
};

[[nodiscard]] constexpr std::string_view status_name(TaskStatus status) {
  switch (status) {
    case TaskStatus::Queued: return "queued";
    case TaskStatus::Running: return "running";
    case TaskStatus::Done: return "done";
    case TaskStatus::Paused: return "paused";
    case TaskStatus::Blocked: return "blocked";
    case TaskStatus::Failed: return "failed";
  }
  return "failed";
}

// Exact, case-sensitive names only; empty for anything else.
[[nodiscard]] constexpr std::optional<TaskStatus> parse_status(std::string_view name) {
  for (auto status : {TaskStatus::Queued, TaskStatus::Running, TaskStatus::Done, TaskStatus::Paused,
                      TaskStatus::Blocked, TaskStatus::Failed}) {
    if (status_name(status) == name) return status;
  }
  return std::nullopt;
}

// Active tasks count against the limit and get queue positions.
[[nodiscard]] constexpr bool is_active(TaskStatus status) {
  return status == TaskStatus::Queued || status == TaskStatus::Running;
}

// Finished tasks keep their queue position when the others are renumbered.
[[nodiscard]] constexpr bool is_finished(TaskStatus status) {
  return status == TaskStatus::Done || status == TaskStatus::Failed;
}

[[nodiscard]] inline core::Json to_json(const TaskDiff& diff) {
  core::Json out = core::Json::object();
  out["before"] = diff.before;
  out["after"] = diff.after;
  out["location"] = diff.location;
  return out;
}

// Empty unless the text is an object with the three text keys.
[[nodiscard]] inline std::optional<TaskDiff> parse_task_diff(std::string_view json_text) {
  auto parsed = core::parse_json(json_text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const core::Json& value = *parsed;
  for (const char* key : {"before", "after", "location"}) {
    if (!value.contains(key) || !value[key].is_string()) return std::nullopt;
  }
  return TaskDiff{value["before"].get<std::string>(), value["after"].get<std::string>(),
                  value["location"].get<std::string>()};
}

// All keys always present, absent values as null, in the order the front end and the event
// payloads use.
[[nodiscard]] core::Json to_json(const Task& task);

// The list as "tavro-tasks-updated" and get_tasks send it: an array in queue order.
[[nodiscard]] core::Json to_json(std::span<const Task> tasks);

}  // namespace task_queue
