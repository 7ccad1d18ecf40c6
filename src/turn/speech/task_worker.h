#pragma once
// The task speaking worker: speaks the sentences of one task's reply in order, one sentence at a
// time under the speech lock, and gives up the moment its task is stopped or cancelled.
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "turn/speech/control.h"
#include "turn/speech/speech_queue.h"

namespace tts {

struct TaskSpeakingWorker {
  std::shared_ptr<TaskSpeechQueue> queue;
  // The worker's own stop flag (required), listed in speech->workers by whoever starts the worker, so a
  // silence raises it.
  Flag stop;
  // The task's cancel flag (may be null).
  Flag cancel;
  std::shared_ptr<SpeechControl> speech;
  // Called once, when the first text is about to be spoken: the app sets the state Speaking.
  // Runs with the speech lock held (it may take the application lock, never the reverse).
  std::function<void()> on_first_text;
};

// Runs until the queue is finished and drained, or a flag is raised (what is still queued is
// then discarded). On the way out it closes the receiving end, so later sends fail at once.
// Setting the state back to Idle is the caller's job.
boost::asio::awaitable<void> run_task_speaking_worker(TaskSpeakingWorker worker);

}  // namespace tts
