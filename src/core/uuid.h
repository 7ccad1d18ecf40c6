#pragma once
#include <string>

namespace core {

// A random version-4 UUID from the system CSPRNG, hyphenated lower case.
[[nodiscard]] std::string new_uuid_v4();

}  // namespace core
