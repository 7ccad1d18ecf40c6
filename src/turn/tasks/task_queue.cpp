/*
 * Keeps the task list together with per-task cancel flags and pipeline contexts, both keyed by
 * task id. enqueue adds a Queued task with a fresh flag; complete and fail set the outcome, then
 * finish drops the context, hands back the flag and renumbers. Tasks are never removed from the
 * list, so finished ones stay available for display and storage. The persist helpers write the
 * current records to storage.
 */
#include "turn/tasks/task_queue.h"

#include <algorithm>

#include "core/log.h"
#include "core/uuid.h"
#include "storage/database.h"

namespace task_queue {

core::Result<Task> TaskQueue::enqueue(std::string instruction) {
  std::size_t active = active_count();
  // The limit is checked before anything changes, so a refused request uses up no colour slot.
  if (active >= kMaxActiveTasks) return core::fail(std::string(kQueueFullMessage));

  // Colours cycle 0, 1, 2, 3, 0 across enqueues, whichever tasks have finished meanwhile.
  std::uint8_t color = next_color_;
  next_color_ = static_cast<std::uint8_t>((next_color_ + 1) % kColorSlots);

  auto now = std::chrono::system_clock::now();
  Task task;
  task.id = core::new_uuid_v4();
  task.instruction = std::move(instruction);
  task.status = TaskStatus::Queued;
  // The new task goes to the end of the list; with three active tasks it gets position 4.
  task.queue_position = active + 1;
  task.created_at = now;
  task.updated_at = now;
  task.color_index = color;

  cancel_flags_[task.id] = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(task);
  return task;
}

void TaskQueue::hydrate(std::vector<Task> stored) {
  std::size_t count = stored.size();
  // Continues the colour cycle as if the stored tasks had been enqueued in turn: six stored tasks
  // make the next colour 2.
  next_color_ = static_cast<std::uint8_t>(count % kColorSlots);
  auto now = std::chrono::system_clock::now();
  for (Task& task : stored) {
    // Paused and Blocked count as unfinished too, so they also become Failed.
    if (!is_finished(task.status)) {
      task.status = TaskStatus::Failed;
      task.status_text = std::string(kInterruptedStatusText);
      task.updated_at = now;
    }
    tasks_.push_back(std::move(task));
  }
  // Every hydrated task is now Done or Failed, so renumber leaves their stored positions
  // untouched.
  renumber(tasks_);
  core::log::logger(core::log::target::app).info("Hydrated {} tasks from database", count);
}

CancelFlag TaskQueue::complete(std::string_view id, std::optional<std::string> summary, std::optional<std::string> link,
                               std::optional<TaskDiff> diff) {
  if (Task* task = find(id)) {
    task->status = TaskStatus::Done;
    task->completion_summary = std::move(summary);
    task->completion_link = std::move(link);
    task->diff = std::move(diff);
    task->status_text = std::string(kDoneStatusText);
    task->updated_at = std::chrono::system_clock::now();
  }
  // finish runs even for an unknown id, so its context and flag are dropped regardless.
  return finish(id);
}

CancelFlag TaskQueue::fail(std::string_view id, std::string status_text) {
  if (Task* task = find(id)) {
    task->status = TaskStatus::Failed;
    task->status_text = std::move(status_text);
    task->updated_at = std::chrono::system_clock::now();
  }
  return finish(id);
}

CancelFlag TaskQueue::finish(std::string_view id) {
  // After this, take_context for the id returns empty.
  discard_context(id);
  CancelFlag flag;
  if (auto it = cancel_flags_.find(id); it != cancel_flags_.end()) {
    // The flag is moved out to the caller, and cancel_flag for this id returns null from now on.
    flag = std::move(it->second);
    cancel_flags_.erase(it);
  }
  // Later unfinished tasks move up while the finished one keeps its position: with A, B and C at
  // 1, 2 and 3, finishing B leaves B at 2 and C at 2.
  renumber(tasks_);
  return flag;
}

CancelFlag TaskQueue::cancel_flag(std::string_view id) const {
  auto it = cancel_flags_.find(id);
  return it != cancel_flags_.end() ? it->second : nullptr;
}

void TaskQueue::store_context(std::string_view id, TaskContext context) {
  // A second store for the same id replaces the earlier context.
  contexts_.insert_or_assign(std::string(id), std::move(context));
}

void TaskQueue::discard_context(std::string_view id) {
  if (auto it = contexts_.find(id); it != contexts_.end()) contexts_.erase(it);
}

std::optional<TaskContext> TaskQueue::take_context(std::string_view id) {
  auto it = contexts_.find(id);
  if (it == contexts_.end()) return std::nullopt;
  std::optional<TaskContext> context(std::move(it->second));
  contexts_.erase(it);
  return context;
}

Task* TaskQueue::find(std::string_view id) {
  // A linear search that also covers finished tasks.
  auto it = std::ranges::find(tasks_, id, &Task::id);
  return it != tasks_.end() ? &*it : nullptr;
}

const Task* TaskQueue::find(std::string_view id) const {
  auto it = std::ranges::find(tasks_, id, &Task::id);
  return it != tasks_.end() ? &*it : nullptr;
}

std::size_t TaskQueue::active_count() const {
  return static_cast<std::size_t>(std::ranges::count_if(tasks_, [](const Task& task) { return is_active(task.status); }));
}

void renumber(std::span<Task> tasks) {
  std::uint64_t position = 0;
  for (Task& task : tasks) {
    if (!is_finished(task.status)) task.queue_position = ++position;
  }
}

void persist_task(const TaskQueue& queue, storage::Storage* storage, std::string_view task_id) {
  if (storage == nullptr) return;
  // An unknown id writes nothing, and the save result is discarded.
  if (const Task* task = queue.find(task_id)) (void)storage->save_task(*task);
}

void persist_all_tasks(const TaskQueue& queue, storage::Storage* storage) {
  if (storage == nullptr) return;
  (void)storage->save_tasks(queue.tasks());
}

}  // namespace task_queue
