#pragma once

namespace app {

// The whole life of the process; returns its exit status when the app is asked to stop.
int run();

}  // namespace app
