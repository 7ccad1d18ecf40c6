#pragma once
#include "app/application.h"

namespace app {

// Starts the app's background loops in their fixed order: context layer, audio pipeline with
// the orchestration loop, sleep/wake listener, background capture, knowledge extraction, analytics,
// session restore, update check, and the speech model download when the model is missing.
// Each subsystem adds its starter to the list in background_loops.cpp, in that order.
void launch_background_loops(Application& application);

}  // namespace app
