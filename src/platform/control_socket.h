#pragma once
// Control from outside: the running app listens on a Unix socket only its own user can reach.
// `tavro-lite toggle` acts like Ctrl+G, `tavro-lite invoke NAME JSON` calls a front-end command,
// `tavro-lite events` streams every event as JSON lines.
//
// Wire format, one request line per connection, newline-delimited JSON:
//   {"cmd":"toggle"}                             -> {"ok":true}
//   {"cmd":"invoke","name":N,"args":{...}}       -> {"ok":true,"result":R} | {"ok":false,"error":M}
//   {"cmd":"events"}                             -> {"ok":true}, then {"event":E,"payload":P} per publish
// A malformed request gets {"ok":false,"error":M}. The "events" acknowledgement lets a subscriber
// know that every later publish reaches it.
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
// Callable from any thread, at any time; only the first call counts. If every copy is dropped
// unanswered, the client gets "No reply from NAME", so a lost responder never strands it.
using InvokeResponder = std::function<void(InvokeReply)>;

// Both run on the server's own thread, which serves every client and every publish: they must
// return quickly (hand the work to the app's loop) and must not destroy the server. An empty
// handler answers its requests with an error.
struct ControlHandlers {
  std::function<void()> toggle;  // one Ctrl+G press and release; the reply follows its return
  // args is always an object ({} when the client sent none); reply through respond, now or later.
  std::function<void(std::string name, core::Json args, InvokeResponder respond)> invoke;
};

class ControlServer {
 public:
  virtual ~ControlServer() = default;  // stops serving, closes every client, removes the socket file
  // Sends the event to every connected `events` client; never blocks on a slow one. Callable
  // from any thread. A client that falls megabytes behind is dropped.
  virtual void publish(std::string_view event, const core::Json& payload) = 0;
};

// $XDG_RUNTIME_DIR/tavro-lite.sock when that is an absolute path to a folder, else
// /tmp/tavro-lite-$UID/tavro-lite.sock. Creates nothing; the server makes the folder.
[[nodiscard]] std::filesystem::path default_control_socket_path();

// Binds and serves on its own thread. Fails with "Tavro Lite is already running" when another
// server holds the path. The socket's folder is created (0700) when missing; an existing one must
// be a real folder of ours that no one else can enter. A stale socket is replaced, any other file
// is refused and left alone. Keeps "<path>.lock" beside the socket while serving.
[[nodiscard]] core::Result<std::unique_ptr<ControlServer>> start_control_server(const std::filesystem::path& path,
                                                                                 ControlHandlers handlers);

// The client side of `tavro-lite toggle|invoke NAME [JSON]|events`; returns the exit status:
// 0 done (invoke prints the result as compact JSON, events prints each event line until the app
// closes), 1 the app is not running, replied with a message (on stderr) or did not reply in time
// (10 s, 130 s for invoke), 2 usage or invalid JSON arguments.
int run_control_client(const std::filesystem::path& path, const std::vector<std::string>& args);

}  // namespace platform
