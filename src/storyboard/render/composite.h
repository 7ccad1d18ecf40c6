#pragma once
// The storyboard as one tall PNG, drawn from the bundle folder's files whenever it is copied.
#include <filesystem>

#include "core/result.h"

namespace share {

// Writes "storyboard-composite.png" into `dir` (replacing an earlier one) and returns its path.
[[nodiscard]] core::Result<std::filesystem::path> render_composite_png(const std::filesystem::path& dir);

}  // namespace share
