#pragma once
// Agent failures as one sentence the user can see and hear, instead of an internal message.
#include <string>
#include <string_view>

namespace dispatch {

// The first known cause found in `error` (case-sensitive) picks the sentence; anything else is
// "I ran into an error: " with the first 100 characters of the error. `billing_url` goes into
// the out-of-credits sentence.
[[nodiscard]] std::string user_friendly_error(std::string_view error, std::string_view billing_url);

// As above, with the billing console address from the build-time settings.
[[nodiscard]] std::string user_friendly_error(std::string_view error);

}  // namespace dispatch
