#pragma once
#include <cstdint>

#include "core/result.h"

namespace app {

// Writes ~/.config/tavro/overlay_position.json ({"x":…,"y":…}, physical pixels). Without HOME
// there is nowhere to keep it, which is not an error.
core::Status save_overlay_position(int32_t x, int32_t y);

}  // namespace app
