#pragma once
// Failures travel as values: the error string is the user-facing message, ready to show.
#include <expected>
#include <string>

namespace core {

template <typename T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

[[nodiscard]] inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace core
