#pragma once
// Which documents the overlay may show and answer commands for. Only our own page, served from
// the embedded assets under our scheme, gets the invoke bridge; everything else is refused, and
// web addresses the user clicked go to the default browser instead.
#include <string_view>

namespace platform::page_policy {

inline constexpr std::string_view kScheme = "tavro";
inline constexpr std::string_view kHost = "localhost";
// The same, as a user-content pattern (scripts are injected only where it matches).
inline constexpr const char* kOwnPagePattern = "tavro://localhost/*";

// True for "tavro://localhost/…" with no user name, password or port.
[[nodiscard]] bool is_own_page(std::string_view uri);

// True for http and https addresses with a host: what the default browser may be handed.
[[nodiscard]] bool opens_in_browser(std::string_view uri);

}  // namespace platform::page_policy
