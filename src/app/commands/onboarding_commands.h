#pragma once
// The commands of first-run setup and the requirement check the Ctrl+G handler shares with them.
#include <optional>
#include <string>

#include "app/application.h"
#include "app/commands/commands.h"

namespace app {

// The message of the first unmet requirement (AI access, the three permissions, the speech
// model), or nothing when Tavro can take a turn.
[[nodiscard]] std::optional<std::string> check_setup_requirements(Application& application);

// check_permissions, request_permission, get_onboarding_status, start_capture_setup,
// complete_onboarding.
void add_onboarding_commands(CommandTable& table);

}  // namespace app
