#pragma once
// The storyboard pipeline of one task: from what was said and shown during the turn to a shared
// storyboard, with progress shown all along and every path ending with the assistant Idle.
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "app/application.h"

namespace app::pipeline {

// Where a task's pipeline is. A fault can come from any library call in any of them; tests raise
// one at a known point through a StageProbe.
enum class Stage {
  Title,    // about to name the task
  Summary,  // about to read the recorded screens
  Review,   // about to choose the frames with the hosted AI service
  Speech,   // the task's speech queue and worker just started
  Bundle,   // the storyboard folder just written, not yet checked (on the blocking pool)
  Upload,   // about to share it
};

// Called at the point of each stage named above, on the thread doing the stage's work; may
// throw or cancel the task. Empty in the app.
using StageProbe = std::function<void(Stage)>;

// The job for a task already marked running, with the context taken from the queue. Whatever
// escapes a stage (an exception from a library, a failed allocation, a bug) still ends the task:
// Failed with "Error: {message}", its speech queue closed, the task list sent, the assistant Idle.
[[nodiscard]] boost::asio::awaitable<void> run_pipeline_job(Application& application, TaskStart start,
                                                            task_queue::TaskContext context, StageProbe probe = {});

// app::spawn_task_pipeline with a probe.
void spawn_task_pipeline(Application& application, const TaskStart& start, StageProbe probe);

}  // namespace app::pipeline
