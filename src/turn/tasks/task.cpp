/*
 * Serialises tasks into JSON for the front end and event payloads: one object per task with a
 * fixed key set, and an array for a list of tasks.
 */
#include "turn/tasks/task.h"

namespace task_queue {
namespace {

// Absent text becomes JSON null rather than a missing key, so every object has the same keys.
core::Json optional_text(const std::optional<std::string>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

}  // namespace

core::Json to_json(const Task& task) {
  core::Json out = core::Json::object();
  out["id"] = task.id;
  out["instruction"] = task.instruction;
  out["title"] = optional_text(task.title);
  out["status"] = status_name(task.status);
  out["queue_position"] = task.queue_position;
  // Both timestamps are written as RFC 3339 in UTC with a Z suffix.
  out["created_at"] = core::rfc3339_utc(task.created_at, core::UtcSuffix::Z);
  out["updated_at"] = core::rfc3339_utc(task.updated_at, core::UtcSuffix::Z);
  out["follow_up_question"] = optional_text(task.follow_up_question);
  out["completion_summary"] = optional_text(task.completion_summary);
  out["completion_link"] = optional_text(task.completion_link);
  // The diff nests as an object through the header's inline to_json, or is null.
  out["diff"] = task.diff ? to_json(*task.diff) : core::Json(nullptr);
  out["status_text"] = optional_text(task.status_text);
  out["color_index"] = task.color_index;
  out["decision_trace"] = optional_text(task.decision_trace);
  out["thread_id"] = optional_text(task.thread_id);
  return out;
}

core::Json to_json(std::span<const Task> tasks) {
  core::Json out = core::Json::array();
  // Array order follows the span's order.
  for (const Task& task : tasks) out.push_back(to_json(task));
  return out;
}

}  // namespace task_queue
