#include "app/turn_loop.h"

#include "core/log.h"

namespace app {
namespace {

spdlog::logger& log() { return core::log::logger(core::log::target::app); }

void clear_activation(Application& application) {
  std::lock_guard lock(application.lock);
  application.app.activation_pending = false;
}

void on_event(Application& application, const audio::AudioEvent& event) {
  if (std::holds_alternative<audio::RecordingStarted>(event)) {
    clear_activation(application);
  } else if (auto* stopped = std::get_if<audio::RecordingStopped>(&event)) {
    log().info("Recording stopped: {} ms ({})", stopped->audio_duration_ms, audio::json_name(stopped->reason));
  } else if (auto* heard = std::get_if<audio::Transcription>(&event)) {
    log().info("Transcription ready ({} chars, {} words)", heard->text.size(), heard->words ? heard->words->size() : 0);
  } else if (std::holds_alternative<audio::TurnFinished>(event)) {
    clear_activation(application);
    set_state(application, TavroState::Idle);
  } else if (auto* error = std::get_if<audio::AudioError>(&event)) {
    log().error("Audio error: {}", error->message);
    clear_activation(application);
    set_state(application, TavroState::Idle);
  }
}

boost::asio::awaitable<void> audio_events(Application& application, std::shared_ptr<audio::AudioEventChannel> events,
                                          [[maybe_unused]] std::shared_ptr<void> keep_alive) {
  while (auto event = co_await events->receive()) on_event(application, *event);
}

boost::asio::awaitable<void> typed_requests(std::shared_ptr<CommandChannel> commands) {
  while (auto text = co_await commands->receive()) log().info("Typed request received ({} chars)", text->size());
}

}  // namespace

void start_turn_loop(Application& application, std::shared_ptr<audio::AudioEventChannel> events,
                     std::shared_ptr<void> keep_alive) {
  application.runtime.spawn(audio_events(application, std::move(events), std::move(keep_alive)));
  application.runtime.spawn(typed_requests(application.commands));
}

}  // namespace app
