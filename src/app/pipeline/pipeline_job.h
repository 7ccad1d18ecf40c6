#pragma once
// The storyboard pipeline of one task: from what was said and shown during the turn to a shared
// storyboard, with progress shown all along and every path ending with the assistant Idle.
#include <boost/asio/awaitable.hpp>

#include "app/application.h"

namespace app::pipeline {

// The job for a task already marked running, with the context taken from the queue.
[[nodiscard]] boost::asio::awaitable<void> run_pipeline_job(Application& application, TaskStart start,
                                                            task_queue::TaskContext context);

}  // namespace app::pipeline
