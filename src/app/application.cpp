#include "app/application.h"

#include "app/events.h"
#include "core/log.h"

namespace app {

std::atomic<bool> UI_OPEN{false};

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

void set_state(Application& application, TavroState requested) {
  TavroState effective;
  {
    std::lock_guard lock(application.lock);
    TavroApp& app = application.app;
    // No task can run until the task queue is part of the app.
    effective = coerce_state(requested, {app.audio_state, app.activation_pending, /*task_running=*/false});
    if (effective == app.state) return;
    app.state = effective;
  }
  core::log::logger(core::log::target::app).info("State → {}", log_name(effective));
  application.events.emit(events::kStateChanged, std::string(json_name(effective)));
}

TavroState get_state(Application& application) {
  std::lock_guard lock(application.lock);
  return application.app.state;
}

void stop_speaking(Application& application) {
  core::log::logger(core::log::target::app).info("Stop speaking requested from UI");
  application.services.silence_all_speech();
  {
    std::lock_guard lock(application.lock);
    if (application.app.state != TavroState::Speaking) return;
    application.app.state = TavroState::Idle;
  }
  application.events.emit(events::kStateChanged, std::string(json_name(TavroState::Idle)));
}

}  // namespace app
