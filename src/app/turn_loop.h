#pragma once
// The consumer of the audio pipeline's events and of typed requests. For now it keeps the
// assistant's state true to the pipeline (a turn that ends returns to Idle) and logs requests;
// routing them to notes and tasks arrives with the orchestration loop.
#include <memory>

#include "app/application.h"
#include "audio/pipeline_events.h"

namespace app {

// Runs on the runtime for the rest of the process; `keep_alive` (the running pipeline) lives
// as long as the loop.
void start_turn_loop(Application& application, std::shared_ptr<audio::AudioEventChannel> events,
                     std::shared_ptr<void> keep_alive);

}  // namespace app
