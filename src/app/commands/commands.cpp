#include "app/commands/commands.h"

#include <cmath>

#include <fmt/format.h>

#include "app/commands/command_args.h"
#include "app/commands/onboarding_commands.h"
#include "app/commands/settings_commands.h"
#include "app/overlay/overlay_position.h"
#include "app/overlay/overlay_window.h"
#include "app/commands/storyboard_commands.h"
#include "app/commands/voice_commands.h"
#include "app/overlay/window_setup.h"

namespace app {
namespace {

using platform::InvokeReply;

constexpr const char* kSharedAccess =
    "Tavro includes shared AI access. Personal API keys are not used in this beta.";

// Handlers answer JSON null for "nothing" and pass a failure's message on unchanged.
InvokeReply nothing_or(const core::Status& status) {
  if (!status) return std::unexpected(status.error());
  return nullptr;
}

constexpr const char* kNoStorage = "Storage not initialized";

std::shared_ptr<storage::Storage> storage_of(Application& a) {
  std::lock_guard lock(a.lock);
  return a.app.storage;
}

}  // namespace

// Runs one async handler and answers; a handler that throws still gets an answer out.
static boost::asio::awaitable<void> answer_async(CommandTable::AsyncHandler handler, Application& application, core::Json args,
                                          platform::InvokeResponder respond) {
  std::optional<InvokeReply> reply;
  try {
    reply = co_await handler(application, std::move(args));
  } catch (const std::exception& e) {
    reply = std::unexpected(std::string(e.what()));
  }
  respond(std::move(*reply));
}

static boost::asio::awaitable<void> answer_blocking(CommandTable::Handler handler, Application& application, std::string name,
                                                    core::Json args, platform::InvokeResponder respond) {
  auto work = [&handler, &application, &name, &args] { return handler(application, CommandArgs(name, args)); };
  std::optional<InvokeReply> reply;
  try {
    reply = co_await application.runtime.run_blocking(std::move(work));
  } catch (const std::exception& e) {
    reply = std::unexpected(std::string(e.what()));
  }
  respond(std::move(*reply));
}

void CommandTable::add(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

void CommandTable::add_async(std::string name, AsyncHandler handler) {
  async_handlers_[std::move(name)] = std::move(handler);
}

void CommandTable::add_blocking(std::string name, Handler handler) {
  blocking_handlers_[std::move(name)] = std::move(handler);
}

void CommandTable::invoke(Application& application, const std::string& name, const core::Json& args,
                          const platform::InvokeResponder& respond) const {
  auto it = handlers_.find(name);
  auto async = async_handlers_.find(name);
  auto blocking = blocking_handlers_.find(name);
  if (it == handlers_.end() && async == async_handlers_.end() && blocking == blocking_handlers_.end()) {
    respond(std::unexpected(fmt::format("Unknown command: {}", name)));
    return;
  }
  if (!args.is_null() && !args.is_object()) {
    respond(std::unexpected(fmt::format("Arguments of {} must be a JSON object", name)));
    return;
  }
  if (it != handlers_.end()) {
    respond(it->second(application, CommandArgs(name, args)));
    return;
  }
  if (blocking != blocking_handlers_.end()) {
    application.runtime.spawn(answer_blocking(blocking->second, application, name, args, respond));
    return;
  }
  application.runtime.spawn(answer_async(async->second, application, args, respond));
}

CommandTable build_command_table() {
  CommandTable t;
  t.add("get_state", [](Application& a, const CommandArgs&) -> InvokeReply {
    return core::Json(std::string(json_name(get_state(a))));
  });
  t.add("get_context", [](Application& a, const CommandArgs&) -> InvokeReply {
    context::accessibility::ContextSnapshot snapshot;
    {
      std::lock_guard lock(a.lock);
      snapshot = a.app.context_layer.snapshot();
    }
    return context::accessibility::to_json(snapshot);
  });
  t.add("is_ready", [](Application&, const CommandArgs&) -> InvokeReply { return true; });
  t.add("has_api_key", [](Application&, const CommandArgs&) -> InvokeReply { return true; });
  t.add("set_api_key", [](Application&, const CommandArgs&) -> InvokeReply { return std::unexpected(kSharedAccess); });
  t.add("test_api_key", [](Application&, const CommandArgs&) -> InvokeReply { return std::unexpected(kSharedAccess); });
  t.add("is_onboarding_complete", [](Application&, const CommandArgs&) -> InvokeReply { return is_onboarding_complete(); });
  t.add("stop_speaking", [](Application& a, const CommandArgs&) -> InvokeReply {
    stop_speaking(a);
    return nullptr;
  });
  t.add("set_ui_mode", [](Application& a, const CommandArgs& args) -> InvokeReply {
    auto mode = args.string("mode");
    if (!mode) return std::unexpected(mode.error());
    return nothing_or(set_ui_mode(a, *mode));
  });
  t.add("set_overlay_visible", [](Application& a, const CommandArgs& args) -> InvokeReply {
    auto visible = args.boolean("visible");
    if (!visible) return std::unexpected(visible.error());
    return nothing_or(set_overlay_visible(a, *visible));
  });
  t.add("set_overlay_hit_regions", [](Application& a, const CommandArgs& args) -> InvokeReply {
    auto regions = args.value("regions");
    if (!regions) return std::unexpected(regions.error());
    return nothing_or(set_overlay_hit_regions(a, *regions));
  });
  t.add("set_overlay_clickthrough", [](Application& a, const CommandArgs& args) -> InvokeReply {
    auto ignore = args.boolean("ignore");
    if (!ignore) return std::unexpected(ignore.error());
    return nothing_or(set_overlay_clickthrough(a, *ignore));
  });
  t.add("save_overlay_position", [](Application&, const CommandArgs& args) -> InvokeReply {
    auto x = args.int32("x");
    if (!x) return std::unexpected(x.error());
    auto y = args.int32("y");
    if (!y) return std::unexpected(y.error());
    return nothing_or(save_overlay_position(*x, *y));
  });
  // The page moves the widget by hand: the window manager does not handle the floating window.
  t.add("start_window_drag", [](Application& a, const CommandArgs&) -> InvokeReply {
    auto moved = [&a](platform::Point at) {
      a.shell.emit("tavro-window-moved", core::Json{{"x", std::lround(at.x)}, {"y", std::lround(at.y)}});
    };
    return nothing_or(a.shell.begin_window_drag("overlay", moved));
  });
  t.add("restart_app", [](Application& a, const CommandArgs&) -> InvokeReply {
    a.shell.exit(platform::kRestartExitCode);
    return nullptr;
  });
  t.add("get_tasks", [](Application& a, const CommandArgs&) -> InvokeReply {
    std::lock_guard lock(a.lock);
    return task_queue::to_json(std::span<const task_queue::Task>(a.app.tasks.tasks()));
  });
  t.add("list_notes", [](Application& a, const CommandArgs& args) -> InvokeReply {
    auto limit = args.optional_integer("limit");
    if (!limit) return std::unexpected(limit.error());
    if (limit->value_or(0) < 0) return std::unexpected(args.invalid("limit", "zero or more"));
    auto storage = storage_of(a);
    if (!storage) return std::unexpected(kNoStorage);
    auto notes = storage->list_notes(static_cast<std::size_t>(limit->value_or(100)));
    if (!notes) return std::unexpected(notes.error());
    core::Json out = core::Json::array();
    for (const auto& note : *notes) out.push_back(storage::to_json(note));
    return out;
  });
  t.add("delete_note", [](Application& a, const CommandArgs& args) -> InvokeReply {
    auto id = args.string("id");
    if (!id) return std::unexpected(id.error());
    auto storage = storage_of(a);
    if (!storage) return std::unexpected(kNoStorage);
    return nothing_or(storage->delete_note(*id));
  });
  add_onboarding_commands(t);
  add_voice_commands(t);
  add_settings_commands(t);
  add_storyboard_commands(t);
  return t;
}

}  // namespace app
