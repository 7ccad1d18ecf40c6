#pragma once
// Where the overlay opens at start-up, and the files that decide it.
#include <optional>

#include "account/onboarding.h"
#include "platform/shell.h"

namespace app {

using onboarding::is_onboarding_complete;

// The saved outer position ({"x":…,"y":…}, physical pixels), or nothing on any failure.
[[nodiscard]] std::optional<platform::Point> load_saved_position();

struct InitialGeometry {
  double width = 0, height = 0, x = 0, y = 0;  // logical points
};

// 400 × 260 once onboarding is done, 420 × 720 before; top right by default; a saved position
// (only used after onboarding) is scaled to points and clamped onto the screen.
[[nodiscard]] InitialGeometry initial_geometry(bool onboarding_complete, std::optional<platform::Monitor> primary,
                                               std::optional<platform::Point> saved);

}  // namespace app
