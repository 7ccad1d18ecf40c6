#pragma once
// The launch of the screen memory: the sleep/wake listener that pauses it, then the background
// capture loop itself (which waits for onboarding on its own).
#include "app/application.h"

namespace app {

// Synchronous: the listener is up (handle kept in the application) or its failure is logged and
// the app runs without pausing on sleep.
void start_sleep_wake(Application& application);

// Spawns the capture loop on the runtime unless it runs already.
void start_background_capture(Application& application);

}  // namespace app
