#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace core {

// Standard alphabet with padding (RFC 4648 section 4).
[[nodiscard]] std::string base64_encode(std::span<const uint8_t> bytes);
// URL-safe alphabet without padding (RFC 4648 section 5), as PKCE and tokens use it.
[[nodiscard]] std::string base64url_encode(std::span<const uint8_t> bytes);
// Standard alphabet; padding required.
[[nodiscard]] Result<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace core
