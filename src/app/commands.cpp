#include "app/commands.h"

#include <fmt/format.h>

namespace app {

void CommandTable::add(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

void CommandTable::invoke(Application& application, const std::string& name, const core::Json& args,
                          const platform::InvokeResponder& respond) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    respond(std::unexpected(fmt::format("Unknown command: {}", name)));
    return;
  }
  respond(it->second(application, args));
}

CommandTable build_command_table() {
  CommandTable table;
  table.add("get_state", [](Application& a, const core::Json&) -> platform::InvokeReply {
    return core::Json(std::string(json_name(get_state(a))));
  });
  table.add("is_ready", [](Application&, const core::Json&) -> platform::InvokeReply { return true; });
  table.add("stop_speaking", [](Application& a, const core::Json&) -> platform::InvokeReply {
    stop_speaking(a);
    return nullptr;
  });
  return table;
}

}  // namespace app
