#pragma once
// Control from outside: the running app listens on a Unix socket only its own user can reach.
// `tavro-lite toggle` acts like Ctrl+G, `tavro-lite invoke NAME JSON` calls a front-end command,
// `tavro-lite events` streams every event as JSON lines.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace platform {

using InvokeReply = std::expected<core::Json, std::string>;  // JSON result, or the user-facing message
using InvokeResponder = std::function<void(InvokeReply)>;    // callable once, from any thread

struct ControlHandlers {
  std::function<void()> toggle;  // one Ctrl+G press and release
  std::function<void(std::string name, core::Json args, InvokeResponder respond)> invoke;
};

class ControlServer {
 public:
  virtual ~ControlServer() = default;  // stops serving and removes the socket file
  // Sends the event to every connected `events` client; never blocks on a slow one.
  virtual void publish(std::string_view event, const core::Json& payload) = 0;
};

// $XDG_RUNTIME_DIR/tavro-lite.sock, else /tmp/tavro-lite-$UID/tavro-lite.sock.
[[nodiscard]] std::filesystem::path default_control_socket_path();

// Binds and serves on its own thread. Fails with "Tavro Lite is already running" when a live
// server answers on the path.
[[nodiscard]] core::Result<std::unique_ptr<ControlServer>> start_control_server(const std::filesystem::path& path,
                                                                                 ControlHandlers handlers);

// The client side of `tavro-lite toggle|invoke|events`: prints results, returns the exit status.
int run_control_client(const std::filesystem::path& path, const std::vector<std::string>& args);

}  // namespace platform
