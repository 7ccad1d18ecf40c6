// Starting a task's storyboard pipeline: the task is marked running and its stored context handed
// to the job, which runs on the runtime while the caller goes on.
#include <fmt/format.h>

#include "app/application.h"
#include "app/events.h"
#include "app/pipeline/pipeline_job.h"
#include "core/log.h"
#include "turn/text/chars.h"

namespace app {

void spawn_task_pipeline(Application& application, const TaskStart& start) {
  pipeline::spawn_task_pipeline(application, start, {});
}

namespace pipeline {

void spawn_task_pipeline(Application& application, const TaskStart& start, StageProbe probe) {
  auto& log = core::log::logger(core::log::target::app);
  log.info(">>> spawn_task_pipeline called for task {} (thread {}) \u2014 \"{}\"", start.task_id,
           text::char_prefix(start.thread_id, 8), text::char_prefix(start.instruction, 60));
  std::optional<task_queue::TaskContext> context;
  {
    std::lock_guard lock(application.lock);
    if (task_queue::Task* task = application.app.tasks.find(start.task_id)) {
      task->status = task_queue::TaskStatus::Running;
      task->status_text = "Starting...";
      task->updated_at = std::chrono::system_clock::now();
    }
    task_queue::persist_task(application.app.tasks, application.app.storage.get(), start.task_id);
  }
  emit_tasks(application);
  {
    std::lock_guard lock(application.lock);
    context = application.app.tasks.take_context(start.task_id);
  }
  if (!context) {
    log.error("No context found for task {}", start.task_id);
    {
      std::lock_guard lock(application.lock);
      application.app.tasks.fail(start.task_id, "No context available");
      task_queue::persist_task(application.app.tasks, application.app.storage.get(), start.task_id);
    }
    emit_tasks(application);
    set_state(application, TavroState::Idle);
    return;
  }
  set_state(application, TavroState::Working);
  application.events.emit(events::kThinking, std::string("Preparing response..."));
  application.runtime.spawn(run_pipeline_job(application, start, std::move(*context), std::move(probe)));
}

}  // namespace pipeline
}  // namespace app
