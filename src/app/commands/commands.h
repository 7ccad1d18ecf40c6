#pragma once
// The commands the page (and `tavro-lite invoke`) can call, by name.
#include <functional>
#include <map>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/application.h"
#include "app/commands/command_args.h"
#include "platform/control_socket.h"

namespace app {

class CommandTable {
 public:
  // Sync handlers: they run on the caller's thread and take the application lock only for
  // their own work.
  using Handler = std::function<platform::InvokeReply(Application&, const CommandArgs& args)>;

  // Async handlers: they run on the runtime, so a long wait never holds the caller's thread;
  // they take the application lock only around steps that do not wait.
  using AsyncHandler = std::function<boost::asio::awaitable<platform::InvokeReply>(Application&, core::Json args)>;

  void add(std::string name, Handler handler);
  void add_async(std::string name, AsyncHandler handler);
  // Written like a sync handler, for work that waits on the system (the microphone probe, a file
  // flushed to disk): it runs on the blocking pool and answers from there, so neither the
  // caller's thread (the main thread, for the page) nor a runtime thread waits for it.
  void add_blocking(std::string name, Handler handler);
  // Answers through `respond`; an unregistered name is rejected like any unknown one.
  void invoke(Application& application, const std::string& name, const core::Json& args,
              const platform::InvokeResponder& respond) const;

 private:
  std::map<std::string, Handler> handlers_;
  std::map<std::string, AsyncHandler> async_handlers_;
  std::map<std::string, Handler> blocking_handlers_;
};

// The table with every command the app offers today.
[[nodiscard]] CommandTable build_command_table();

}  // namespace app
