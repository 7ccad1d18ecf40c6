#include "app/commands/onboarding_commands.h"

#include <string_view>

#include "account/onboarding.h"

namespace app {
namespace {

using platform::InvokeReply;

bool granted(const core::Json& permissions, const char* key) {
  auto it = permissions.find(key);
  return it != permissions.end() && it->is_boolean() && it->get<bool>();
}

bool known_permission(std::string_view name) {
  return name == "microphone" || name == "screen_recording" || name == "accessibility";
}

std::optional<std::string> requirements_with(Application& application, const core::Json& permissions) {
  // AI access comes with the hosted service; there is no key to be missing.
  return onboarding::check_requirements(true, granted(permissions, "microphone"), granted(permissions, "screen_recording"),
                                        granted(permissions, "accessibility"), application.setup.model_ready());
}

}  // namespace

std::optional<std::string> check_setup_requirements(Application& application) {
  const SetupServices& setup = application.setup;
  return requirements_with(application, setup.last_permissions ? setup.last_permissions() : setup.check_permissions());
}

std::optional<std::string> probe_setup_requirements(Application& application) {
  return requirements_with(application, application.setup.check_permissions());
}

void add_onboarding_commands(CommandTable& t) {
  t.add_blocking("check_permissions", [](Application& a, const CommandArgs&) -> InvokeReply { return a.setup.check_permissions(); });
  t.add_blocking("request_permission", [](Application& a, const CommandArgs& args) -> InvokeReply {
    auto permission = args.string("permission");
    if (!permission) return std::unexpected(permission.error());
    if (!known_permission(*permission)) return std::unexpected("Unknown permission: " + *permission);
    if (auto message = a.setup.request_permission(*permission)) return std::unexpected(*message);
    return nullptr;
  });
  t.add_blocking("revoke_permission", [](Application& a, const CommandArgs& args) -> InvokeReply {
    auto permission = args.string("permission");
    if (!permission) return std::unexpected(permission.error());
    if (!known_permission(*permission)) return std::unexpected("Unknown permission: " + *permission);
    if (auto message = a.setup.revoke_permission(*permission)) return std::unexpected(*message);
    return nullptr;
  });
  t.add_blocking("get_onboarding_status", [](Application& a, const CommandArgs&) -> InvokeReply {
    // Sign-in does not exist yet: nobody is signed in.
    const bool signed_in = false;
    const core::Json email = nullptr;
    core::Json status;
    status["audio_setup"] = onboarding::to_json(onboarding::audio_status());
    status["email"] = email;
    status["has_api_key"] = true;
    status["onboarding_complete"] = onboarding::is_onboarding_complete();
    status["permissions"] = a.setup.check_permissions();
    status["signed_in"] = signed_in;
    status["whisper_download"] = a.setup.download_status();
    status["whisper_model_ready"] = a.setup.model_ready();
    return status;
  });
  t.add_blocking("start_capture_setup", [](Application& a, const CommandArgs&) -> InvokeReply {
    if (auto missing = probe_setup_requirements(a)) return std::unexpected(*missing);
    if (onboarding::AUDIO_RUNTIME_FAILED.load()) {
      return std::unexpected("Reconnect your microphone and restart Tavro Lite to restore capture.");
    }
    onboarding::request_start();
    return nullptr;
  });
  t.add_blocking("complete_onboarding", [](Application& a, const CommandArgs&) -> InvokeReply {
    if (auto missing = probe_setup_requirements(a)) return std::unexpected(*missing);
    if (!onboarding::audio_ready()) {
      return std::unexpected("The microphone and speech engine are not ready yet. Start capture or retry setup.");
    }
    auto dir = onboarding::settings_dir();
    if (!dir) return std::unexpected("Could not locate your settings folder.");
    if (auto saved = onboarding::save_completion(*dir); !saved) return std::unexpected(saved.error());
    return nullptr;
  });
}

}  // namespace app
