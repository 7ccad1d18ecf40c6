#pragma once
#include "app/application.h"

namespace app {

// Ctrl+G: starts a listening turn, stops the one that is recording, or says the last one is
// still being transcribed. Runs on the shortcut thread (or the control socket's).
void handle_shortcut(Application& application, platform::KeyState key);

}  // namespace app
