#pragma once
// Brings up the voice path when capture is requested: speech model, recogniser, microphone and
// the `audio-pipeline` thread, then hands the pipeline's events to the orchestration loop. A failed
// start is reported through the onboarding audio status and waits for the user's next start
// request; it is never retried on its own.
#include <chrono>
#include <functional>
#include <stop_token>

#include "app/application.h"
#include "app/loop/orchestration_loop.h"
#include "audio/model_downloader.h"
#include "core/result.h"

namespace app {

// Start attempts come no closer together than this, however often a start is requested: each
// one enumerates the sound devices and may ask the model server for a download.
inline constexpr std::chrono::seconds kMinStartInterval{1};

// The steps of one start attempt. The real ones come from audio_start_steps(); tests replace them.
struct AudioStartSteps {
  // Whether a default input device exists.
  std::function<bool()> microphone_granted;
  // Speech model, recogniser, microphone and the `audio-pipeline` thread: the orchestration
  // loop's inputs once all are up, else the message of the step that failed.
  std::function<core::Result<OrchestrationInputs>()> bring_up;
  // Starts the orchestration loop on those inputs and returns at once.
  std::function<void(OrchestrationInputs)> run;
};

// `downloader`: whose model the start makes sure of; null for the chosen engine's (tests pass
// one of their own).
[[nodiscard]] AudioStartSteps audio_start_steps(Application& application, audio::stt::ModelDownloader* downloader = nullptr);

// Asks for a start once when onboarding was complete at launch, then takes start requests one at
// a time until an attempt succeeds (its loop then runs) or `stop` is requested.
void run_audio_starts(const AudioStartSteps& steps, std::stop_token stop);

// Runs the real steps on their own thread for the life of the process; returns at once.
void start_audio_pipeline(Application& application);

}  // namespace app
