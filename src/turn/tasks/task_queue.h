#pragma once
// Every request that is not a note becomes a task here. The queue lives inside the application
// object and is touched only under the application lock; it never emits events itself — callers
// persist and announce what its methods return or change.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "turn/tasks/task.h"
#include "turn/tasks/task_context.h"

namespace storage {
class Storage;
}

namespace task_queue {

// Shared with the task's pipeline, which reads it without the application lock.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::size_t kMaxActiveTasks = 4;
inline constexpr std::uint8_t kColorSlots = 4;
inline constexpr std::string_view kQueueFullMessage = "Let me finish what I have first.";
inline constexpr std::string_view kInterruptedStatusText = "Interrupted (app restarted)";
inline constexpr std::string_view kDoneStatusText = "Done";

// The conversation thread the next request joins; read and written by assign_thread.
struct ThreadState {
  std::optional<std::string> current_id;
  std::optional<std::chrono::steady_clock::time_point> last_assignment;
};

class TaskQueue {
 public:
  // A copy of the new task, or kQueueFullMessage (for the caller to speak) when
  // kMaxActiveTasks tasks are already active.
  [[nodiscard]] core::Result<Task> enqueue(std::string instruction);

  // Restores the previous run's tasks, once at start-up, into an empty queue. A task that was
  // not finished cannot still be running, so it becomes Failed with kInterruptedStatusText.
  void hydrate(std::vector<Task> stored);

  // Both return the task's cancel flag, now removed from the queue (null when it had none). An
  // unknown id changes no task, but its context and flag are still dropped.
  CancelFlag complete(std::string_view id, std::optional<std::string> summary, std::optional<std::string> link,
                      std::optional<TaskDiff> diff);
  CancelFlag fail(std::string_view id, std::string status_text);

  // Null when the task has no flag.
  [[nodiscard]] CancelFlag cancel_flag(std::string_view id) const;

  void store_context(std::string_view id, TaskContext context);
  void discard_context(std::string_view id);
  // Removes the context and hands it to the pipeline; empty when there is none.
  [[nodiscard]] std::optional<TaskContext> take_context(std::string_view id);

  // Creation order, which is also queue order.
  [[nodiscard]] const std::vector<Task>& tasks() const { return tasks_; }
  // For changes the pipeline makes in place (status, title, status text); null when unknown.
  [[nodiscard]] Task* find(std::string_view id);
  [[nodiscard]] const Task* find(std::string_view id) const;
  [[nodiscard]] std::size_t active_count() const;

  [[nodiscard]] ThreadState& thread_state() { return thread_state_; }

 private:
  CancelFlag finish(std::string_view id);

  std::vector<Task> tasks_;  // never shortened during a run
  std::map<std::string, TaskContext, std::less<>> contexts_;
  std::map<std::string, CancelFlag, std::less<>> cancel_flags_;
  std::uint8_t next_color_ = 0;
  ThreadState thread_state_;
};

// Gives the tasks that are neither Done nor Failed the positions 1, 2, 3, … in list order;
// finished tasks keep the position they had.
void renumber(std::span<Task> tasks);

// Both are called with the application lock held and do nothing without storage. Write errors
// are logged by storage and otherwise ignored: the in-memory queue stays authoritative.
void persist_task(const TaskQueue& queue, storage::Storage* storage, std::string_view task_id);
void persist_all_tasks(const TaskQueue& queue, storage::Storage* storage);

}  // namespace task_queue
