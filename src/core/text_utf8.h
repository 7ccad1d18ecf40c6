#pragma once
#include <string_view>

namespace core {

// Strict UTF-8 check: no overlong forms, no surrogates, nothing past U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

}  // namespace core
