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
