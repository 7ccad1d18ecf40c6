#pragma once
// Brings up the voice path when capture is requested: speech model, recogniser, microphone and
// the `audio-pipeline` thread, then hands the pipeline's events to the orchestration loop. A failed start
// is reported through the onboarding audio status and retried on the next request.
#include "app/application.h"

namespace app {

// Starts the waiting thread; returns at once.
void start_audio_pipeline(Application& application);

}  // namespace app
