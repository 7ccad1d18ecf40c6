#include "audio/pipeline_events.h"

#include "core/log.h"

namespace audio {

std::string_view debug_name(AudioState state) {
  switch (state) {
    case AudioState::Idle: return "Idle";
    case AudioState::Listening: return "Listening";
    case AudioState::Processing: return "Processing";
  }
  return "Unknown";
}

std::string_view json_name(RecordingStopReason reason) {
  return reason == RecordingStopReason::Shortcut ? "shortcut" : "duration_limit";
}

void PipelineWakeup::notify() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  woken_.notify_all();
}

bool PipelineWakeup::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const bool woken = woken_.wait_for(lock, timeout, [&] { return pending_; });
  pending_ = false;
  return woken;
}

void PipelineSignals::request_activate() {
  activate = true;
  core::log::logger(core::log::target::audio).info("Activate signal sent to audio pipeline");
}

void PipelineSignals::request_deactivate() {
  state = AudioState::Processing;
  deactivate = true;
  core::log::logger(core::log::target::audio).info("Deactivate signal sent to audio pipeline");
}

}  // namespace audio
