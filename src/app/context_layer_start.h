#pragma once
// The context layer's start at launch: once onboarding is complete and the accessibility
// permission holds, the observer that keeps the current snapshot up to date is started.
#include "app/application.h"

namespace app {

// Launches the start task on the runtime and returns at once.
void start_context_layer(Application& application);

// The frontmost application's name from the layer's current snapshot (TurnServices::frontmost_app).
void connect_frontmost_app(Application& application);

}  // namespace app
