// `tavro-lite`: the command users and key bindings run. With `toggle`, `invoke` or `events` it
// talks to the running app itself; it links nothing of the desktop stack, so a Ctrl+G bound to
// `tavro-lite toggle` costs a few milliseconds. Without arguments it becomes the app: it execs
// `tavro-lite-app` from its own folder, keeping its process id and command line, so whoever
// started `tavro-lite` (a script, a session manager, `kill`) holds the app itself.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "platform/control_socket.h"

namespace {

constexpr const char* kAppBinary = "tavro-lite-app";

int exec_app(char** argv) {
  std::error_code error;
  // Our own file, not argv[0]: found through PATH or a symlink, argv[0] names somewhere else.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::fprintf(stderr, "Cannot find where tavro-lite is installed: %s\n", error.message().c_str());
    return 1;
  }
  const std::filesystem::path app = self.parent_path() / kAppBinary;
  ::execv(app.c_str(), argv);
  std::fprintf(stderr, "Cannot start %s: %s\n", app.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return platform::run_control_client(platform::default_control_socket_path(), args);
  }
  return exec_app(argv);
}
