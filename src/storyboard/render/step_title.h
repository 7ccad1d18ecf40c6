#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace share {

// "Step {k} — “{caption}”" with the caption trimmed, or "Step {k}" when nothing is left of it.
[[nodiscard]] std::string step_title(std::size_t k, std::string_view caption);

}  // namespace share
