#include "app/application.h"

#include "app/events.h"
#include <algorithm>

#include "core/log.h"
#include "core/time.h"

namespace app {

void EventBus::add_listener(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void EventBus::emit(std::string_view event, const core::Json& payload) {
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners = listeners_;
  }
  for (const auto& listener : listeners) listener(event, payload);
}

void StateEvents::deliver(EventBus& bus, const StateChange& change) {
  std::lock_guard lock(mutex_);
  if (change.number <= delivered_) return;
  delivered_ = change.number;
  bus.emit(events::kStateChanged, std::string(json_name(change.state)));
}

StateChange store_state(TavroApp& app, TavroState state) {
  app.state = state;
  // Logged here, under the lock, so the log shows the changes in the order they were stored.
  core::log::logger(core::log::target::app).info("State → {}", log_name(state));
  return {++app.state_changes, state};
}

void announce_state(Application& application, const StateChange& change) {
  application.state_events.deliver(application.events, change);
}

void set_state(Application& application, TavroState requested) {
  StateChange change;
  {
    std::lock_guard lock(application.lock);
    TavroApp& app = application.app;
    const bool task_running = std::ranges::any_of(
        app.tasks.tasks(), [](const task_queue::Task& t) { return t.status == task_queue::TaskStatus::Running; });
    const TavroState effective =
        coerce_state(requested, {application.audio->state.load(), app.activation_pending, task_running});
    if (effective == app.state) return;
    change = store_state(app, effective);
  }
  announce_state(application, change);
}

TavroState get_state(Application& application) {
  std::lock_guard lock(application.lock);
  return application.app.state;
}

void stop_speaking(Application& application) {
  core::log::logger(core::log::target::app).info("Stop speaking requested from UI");
  application.services.silence_all_speech();
  StateChange change;
  {
    std::lock_guard lock(application.lock);
    if (application.app.state != TavroState::Speaking) return;
    change = store_state(application.app, TavroState::Idle);
  }
  announce_state(application, change);
}

void open_storage(TavroApp& app) {
  auto& log = core::log::logger(core::log::target::app);
  auto opened = storage::Storage::open();
  if (!opened) {
    log.error("Failed to initialize storage: {}", opened.error());
    return;
  }
  log.info("Storage layer initialized");
  app.storage = *opened;
  std::vector<task_queue::Task> stored = app.storage->load_all_tasks();
  if (stored.empty()) return;
  const std::size_t count = stored.size();
  app.tasks.hydrate(std::move(stored));
  task_queue::persist_all_tasks(app.tasks, app.storage.get());
  log.info("Loaded {} tasks from previous session", count);
}

void emit_tasks(Application& application) {
  core::Json tasks;
  {
    std::lock_guard lock(application.lock);
    tasks = task_queue::to_json(std::span<const task_queue::Task>(application.app.tasks.tasks()));
  }
  application.events.emit(events::kTasksUpdated, tasks);
}

void update_status_fn(Application& application, std::string_view task_id, std::string_view status_text) {
  {
    std::lock_guard lock(application.lock);
    if (task_queue::Task* task = application.app.tasks.find(task_id)) {
      task->status_text = std::string(status_text);
      task->updated_at = std::chrono::system_clock::now();
    }
  }
  emit_tasks(application);
  application.events.emit(events::kThinking, std::string(status_text));
}

}  // namespace app
