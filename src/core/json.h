#pragma once
// JSON with the key order kept as inserted: several file formats and payloads depend on it.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace core {

using Json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 in strings is replaced rather than thrown on.
[[nodiscard]] std::string to_compact(const Json& value);

// Parses without throwing; the error names what was wrong and where.
[[nodiscard]] Result<Json> parse_json(std::string_view text);

}  // namespace core
