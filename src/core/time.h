#pragma once
// Stored times are RFC 3339 text in UTC.
#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"

namespace core {

using SystemTime = std::chrono::system_clock::time_point;

enum class UtcSuffix { PlusZero, Z };

// "2026-12-15T02:24:25.5+00:00": fractional seconds only as needed (none, 3, 6 or 9 digits).
[[nodiscard]] std::string rfc3339_utc(SystemTime at, UtcSuffix suffix = UtcSuffix::PlusZero);

// Accepts "Z" or a numeric offset and any number of fractional digits (kept to nanoseconds).
[[nodiscard]] Result<SystemTime> parse_rfc3339(std::string_view text);

}  // namespace core
