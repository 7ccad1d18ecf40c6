#pragma once
// Switching the overlay between the compact widget and the taller setup view.
#include <string_view>

#include "app/application.h"
#include "core/result.h"

namespace app {

inline constexpr std::string_view kOverlayLabel = "overlay";

// "setup" or "widget"; anything else fails with "Unknown window mode".
core::Status set_ui_mode(Application& application, std::string_view mode);

// Setup mode, then tells the page whether to show settings (onboarding done) or onboarding.
void open_setup_window(Application& application);

// Never hides the setup view.
core::Status set_overlay_visible(Application& application, bool visible);

// The page's widget rectangles; ignored in setup mode (the whole window takes clicks there).
core::Status set_overlay_hit_regions(Application& application, const core::Json& regions);

// `ignore` = true drops the widget regions so every click passes through (not in setup mode).
core::Status set_overlay_clickthrough(Application& application, bool ignore);

}  // namespace app
