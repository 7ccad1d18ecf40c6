#include <string>
#include <vector>

#include <sys/prctl.h>

#include "app/run.h"
#include "platform/control_socket.h"

int main(int argc, char** argv) {
  // Started through `tavro-lite` (see app/cli/main.cpp), we carry its name again, so
  // `pgrep -x tavro-lite` and window-manager rules keep finding the app; threads inherit it.
  ::prctl(PR_SET_NAME, "tavro-lite", 0, 0, 0);
  if (argc > 1) {
    // `tavro-lite-app toggle|invoke|events` still talks to a running app, as `tavro-lite` does.
    std::vector<std::string> args(argv + 1, argv + argc);
    return platform::run_control_client(platform::default_control_socket_path(), args);
  }
  return app::run(argc, argv);
}
