#pragma once
// The assistant state the overlay shows, and the one rule by which it changes.
#include <cstdint>
#include <string_view>

#include "audio/pipeline_events.h"

namespace app {

enum class TavroState : uint8_t {
  Idle,
  Wake,
  Listening,
  Working,
  Speaking,
  Paused,
  Error,
  CredentialInput,
  PermissionPrompt,
};

// "idle", "wake", ... as the page and the event payloads spell them.
[[nodiscard]] std::string_view json_name(TavroState state);
// "Idle", "Wake", ... as the log spells them.
[[nodiscard]] std::string_view log_name(TavroState state);

// The audio pipeline's own state: whether it is recording or finishing a transcription.
using AudioState = audio::AudioState;

struct CoercionInputs {
  AudioState audio = AudioState::Idle;
  bool activation_pending = false;
  bool task_running = false;
};

// A turn that is starting or recording is never covered by another state, and a running task
// keeps the assistant Working rather than Idle.
[[nodiscard]] TavroState coerce_state(TavroState requested, const CoercionInputs& inputs);

}  // namespace app
