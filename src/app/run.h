#pragma once

namespace app {

// The whole life of the app: start-up, the desktop main loop, then exit or restart.
int run(int argc, char** argv);

}  // namespace app
