#pragma once
// The back end of first-run setup: which requirement is still missing, how far audio capture got
// in starting, and the marker that says onboarding is finished.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace onboarding {

// The start-up state of audio capture: "waiting", "starting", "ready" or "error".
struct AudioSetup {
  std::string state = "waiting";
  std::optional<std::string> error;
};
[[nodiscard]] core::Json to_json(const AudioSetup& setup);

// Raised by a start request, consumed (swapped back to false) by the audio pipeline.
extern std::atomic<bool> START_REQUESTED;
// Raised when a running microphone stream fails; never lowered while the process runs.
extern std::atomic<bool> AUDIO_RUNTIME_FAILED;
// True while the window shows the setup interface; Ctrl+G starts no turn meanwhile.
extern std::atomic<bool> UI_OPEN;

[[nodiscard]] AudioSetup audio_status();
// Replaces the audio state; "ready" is ignored once the microphone failed at run time.
void set_audio_status(std::string_view state, std::optional<std::string> error = std::nullopt);
[[nodiscard]] bool audio_ready();
// Asks the audio pipeline to start capture unless it is starting or running already.
void request_start();

// The message of the first missing requirement, or nothing when all are met.
[[nodiscard]] std::optional<std::string> check_requirements(bool ai_access, bool microphone, bool screen_recording,
                                                            bool accessibility, bool model_ready);

// Writes the "onboarding_complete" marker into `settings_dir` (created when missing), replacing it
// atomically.
[[nodiscard]] core::Status save_completion(const std::filesystem::path& settings_dir);

// ~/.config/tavro from HOME, or nothing when HOME is unset.
[[nodiscard]] std::optional<std::filesystem::path> settings_dir();

// The marker is a regular file in the settings folder (false when HOME is unset).
[[nodiscard]] bool is_onboarding_complete();

}  // namespace onboarding
