#include "app/shortcut_handler.h"

#include "app/events.h"
#include "app/commands/onboarding_commands.h"
#include "app/overlay/overlay_mouse.h"
#include "app/overlay/overlay_window.h"
#include "app/overlay/window_setup.h"
#include "core/log.h"

namespace app {
namespace {

std::string_view key_name(platform::KeyState key) { return key == platform::KeyState::Pressed ? "Pressed" : "Released"; }

void stop_listening(Application& application) {
  auto& log = core::log::logger(core::log::target::app);
  log.info("Cmd+G pressed — stopping voice input (toggle off)");
  application.services.play_sound("Pop");
  {
    std::lock_guard lock(application.lock);
    application.audio->request_deactivate();
    application.app.capture_session->finish_recording();
  }
  {
    std::lock_guard lock(application.lock);
    application.app.activation_pending = false;
  }
  set_state(application, TavroState::Working);
  application.events.emit(events::kThinking, std::string(events::kTranscribing));
}

bool can_start_turn(Application& application) {
  return is_onboarding_complete() && onboarding::audio_ready() && !UI_OPEN.load() &&
         !check_setup_requirements(application);
}

}  // namespace

void handle_shortcut(Application& application, platform::KeyState key) {
  auto& log = core::log::logger(core::log::target::app);
  if (!application.shortcut_gate.accept(key, ShortcutGate::Clock::now())) {
    log.debug("Cmd+G event ignored/rearmed: {}", key_name(key));
    return;
  }

  TavroState state;
  AudioState audio;
  {
    std::lock_guard lock(application.lock);
    state = application.app.state;
    audio = application.audio->state.load();
  }

  if (audio == AudioState::Processing) {
    log.info("Cmd+G ignored while transcription is finishing");
    application.events.emit(events::kThinking, std::string(events::kFinishingTranscription));
    return;
  }
  if (audio == AudioState::Listening) {
    stop_listening(application);
    return;
  }
  if (!can_start_turn(application)) {
    open_setup_window(application);
    return;
  }
  log.info("Cmd+G pressed — starting new turn (state={})", log_name(state));
  application.services.play_sound("Tink");
  application.services.silence_all_speech();
  application.pending_selection.clear();
  std::shared_ptr<SharedOverlayInput> overlay;
  {
    std::lock_guard lock(application.lock);
    application.app.activation_pending = true;
    application.audio->request_activate();
  }
  // After the pipeline was signalled: listening starts without waiting for the selection.
  if (auto selection = application.services.capture_selection(); selection && !selection->empty()) {
    log.info("Cmd+G: captured selection ({} chars)", selection->size());
    application.pending_selection.set(std::move(*selection));
  }
  StateChange listening;
  {
    std::lock_guard lock(application.lock);
    listening = store_state(application.app, TavroState::Listening);
    overlay = application.app.overlay;
    std::lock_guard input_lock(overlay->mutex);
    overlay->input.visible = true;
  }
  if (application.shell.show_window(kOverlayLabel, true)) overlay_mouse::sync_input(application.shell, overlay);
  announce_state(application, listening);
}

}  // namespace app
