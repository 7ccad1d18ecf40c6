#include <string>
#include <vector>

#include "app/run.h"
#include "platform/control_socket.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    // `tavro-lite toggle|invoke|events` talks to the running app.
    std::vector<std::string> args(argv + 1, argv + argc);
    return platform::run_control_client(platform::default_control_socket_path(), args);
  }
  return app::run(argc, argv);
}
