#pragma once
// The commands of first-run setup and the requirement check the Ctrl+G handler shares with them.
#include <optional>
#include <string>

#include "app/application.h"
#include "app/commands/commands.h"

namespace app {

// The message of the first unmet requirement (AI access, the three permissions, the speech
// model), or nothing when Tavro can take a turn. Reads the permissions of the last probe and
// never probes, so the Ctrl+G handler can ask on the main thread.
[[nodiscard]] std::optional<std::string> check_setup_requirements(Application& application);

// The same with the permissions probed now: blocks for as long as the microphone probe takes.
[[nodiscard]] std::optional<std::string> probe_setup_requirements(Application& application);

// check_permissions, request_permission, revoke_permission (settings' way back from desktop
// accessibility), get_onboarding_status, start_capture_setup, complete_onboarding. All of them
// probe the system and so run on the blocking pool.
void add_onboarding_commands(CommandTable& table);

}  // namespace app
