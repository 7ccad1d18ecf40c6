#include "app/loop/task_request.h"

#include <algorithm>

#include "app/events.h"
#include "app/loop/spoken_reply.h"
#include "core/log.h"
#include "turn/routing/planner.h"
#include "turn/text/chars.h"
#include "turn/tasks/thread_assignment.h"

namespace app {
namespace {

spdlog::logger& log() { return core::log::logger(core::log::target::app); }

bool another_task_running(const task_queue::TaskQueue& queue, std::string_view id) {
  return std::ranges::any_of(queue.tasks(), [&](const task_queue::Task& task) {
    return task.id != id && task.status == task_queue::TaskStatus::Running;
  });
}

void link_transcript(Application& application, const std::optional<std::string>& transcript_id,
                     std::string_view task_id) {
  if (!transcript_id) return;
  std::shared_ptr<storage::Storage> storage;
  {
    std::lock_guard lock(application.lock);
    storage = application.app.storage;
  }
  if (!storage) return;
  if (auto linked = storage->link_transcript_to_task(*transcript_id, task_id); !linked) {
    log().warn("Failed to link transcript {} to task {}: {}", *transcript_id, task_id, linked.error());
  }
}

}  // namespace

std::vector<classifier::TrackPoint> cursor_track(const std::optional<context::capture_session::CaptureSessionData>& capture) {
  std::vector<classifier::TrackPoint> track;
  if (!capture) return track;
  track.reserve(capture->cursor_points.size());
  for (const auto& point : capture->cursor_points) {
    track.push_back({point.x, point.y, point.event_type == context::capture_session::CursorEventType::Click});
  }
  return track;
}

std::string decision_trace(bool conversational, bool disambiguator_used) {
  core::Json trace = core::Json::object();
  trace["category"] = conversational ? "agent_conversational" : "agent";
  trace["disambiguator_used"] = disambiguator_used;
  trace["matched_pattern"] = nullptr;
  trace["screenshots_sent"] = !conversational;
  return core::to_compact(trace);
}

boost::asio::awaitable<void> create_task(Application& application, LoopClock& clock, TaskRequest request) {
  const std::string& text = request.turn.text;
  const std::string trace = decision_trace(request.conversational, request.disambiguator_used);

  if (!text::trim(text).empty()) {
    set_state(application, TavroState::Working);
    application.events.emit(events::kThinking, std::string(events::kPlanning));
  }
  const std::vector<classifier::TrackPoint> track = cursor_track(request.capture);
  planner::Plan plan = planner::plan_execution(text, track);
  application.events.emit(events::kThinking,
                          std::string(plan.needs_screen ? events::kReadingScreen : events::kWorkingOnIt));

  context::accessibility::ContextSnapshot snapshot =
      request.capture ? request.capture->recording_context() : context::accessibility::ContextSnapshot::empty_now();
  if (request.selection) {
    log().debug("Task context carries the selection captured at Ctrl+G ({} chars)", request.selection->size());
    snapshot.selected_text = std::move(request.selection);
  }
  task_queue::TaskContext context{.replay_dir = std::move(request.turn.replay_dir),
                                  .capture = std::move(request.capture),
                                  .snapshot = std::move(snapshot),
                                  .plan = std::move(plan),
                                  .words = std::move(request.turn.words)};

  core::Result<task_queue::Task> enqueued;
  {
    std::lock_guard lock(application.lock);
    enqueued = application.app.tasks.enqueue(text);
  }
  if (!enqueued) {
    std::string refusal = std::move(enqueued.error());
    co_await speak_reply(application, std::move(refusal));
    co_return;
  }
  const task_queue::Task& task = *enqueued;

  {
    std::lock_guard lock(application.lock);
    task_queue::persist_task(application.app.tasks, application.app.storage.get(), task.id);
  }
  application.services.track("task_created", {{"color_index", task.color_index},
                                              {"queue_position", task.queue_position},
                                              {"is_parallel", task.queue_position > 1}});
  link_transcript(application, request.transcript_id, task.id);
  emit_tasks(application);

  bool parallel = false;
  {
    std::lock_guard lock(application.lock);
    task_queue::TaskQueue& queue = application.app.tasks;
    queue.store_context(task.id, std::move(context));
    if (task_queue::Task* stored = queue.find(task.id)) stored->decision_trace = trace;
    parallel = another_task_running(queue, task.id);
  }
  if (parallel) {
    log().info("Task {} starting in parallel (another task is running)", task.id);
    application.events.emit(events::kTaskQueued, core::Json{{"task_id", task.id},
                                                            {"instruction", task.instruction},
                                                            {"color_index", task.color_index}});
    emit_tasks(application);
  }

  TaskStart start{.task_id = task.id, .instruction = task.instruction, .cancel = nullptr, .thread_id = {}};
  {
    std::lock_guard lock(application.lock);
    task_queue::TaskQueue& queue = application.app.tasks;
    start.thread_id = task_queue::assign_thread(queue.thread_state(), text, clock.now());
    if (task_queue::Task* stored = queue.find(task.id)) stored->thread_id = start.thread_id;
    start.cancel = queue.cancel_flag(task.id);
  }
  if (!start.cancel) start.cancel = std::make_shared<std::atomic<bool>>(false);
  application.services.spawn_task_pipeline(application, start);
}

}  // namespace app
