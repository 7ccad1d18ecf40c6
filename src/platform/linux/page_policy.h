#pragma once
// Which documents the overlay may show and answer commands for. Only our own page, served from
// the embedded assets under our scheme, gets the invoke bridge; everything else is refused, and
// web addresses the user clicked go to the default browser instead.
#include <string_view>

#include "core/json.h"

namespace platform::page_policy {

inline constexpr std::string_view kScheme = "tavro";
inline constexpr std::string_view kHost = "localhost";
// The same, as a user-content pattern (scripts are injected only where it matches).
inline constexpr const char* kOwnPagePattern = "tavro://localhost/*";

// True for "tavro://localhost/…" with no user name, password or port.
[[nodiscard]] bool is_own_page(std::string_view uri);

// True for http and https addresses with a host: what the default browser may be handed.
[[nodiscard]] bool opens_in_browser(std::string_view uri);

// Whether a bridge message is answered: the view shows our own page (`page_uri`, read when the
// message arrives) and the message carries this launch's `key`, which only the script we inject
// into our own top-level page knows. A frame of another site inside our page fails the second.
[[nodiscard]] bool accepts_message(std::string_view page_uri, const core::Json& message, std::string_view key);

}  // namespace platform::page_policy
