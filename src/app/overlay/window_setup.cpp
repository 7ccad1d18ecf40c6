/*
 * Works out where and how large the overlay opens at start-up. load_saved_position reads the
 * stored outer position from the settings folder and yields nothing on a missing folder or file,
 * or on malformed content, and initial_geometry turns that position into logical points clamped
 * onto the primary screen.
 */
#include "app/overlay/window_setup.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.h"

namespace app {
std::optional<platform::Point> load_saved_position() {
  auto dir = onboarding::settings_dir();
  if (!dir) return std::nullopt;
  std::ifstream file(*dir / "overlay_position.json");
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  auto json = core::parse_json(text.str());
  if (!json || !json->is_object()) return std::nullopt;
  auto x = json->find("x");
  auto y = json->find("y");
  // Both fields must exist and be numbers.
  if (x == json->end() || y == json->end() || !x->is_number() || !y->is_number()) return std::nullopt;
  return platform::Point{x->get<double>(), y->get<double>()};
}

InitialGeometry initial_geometry(bool onboarding_complete, std::optional<platform::Monitor> primary,
                                 std::optional<platform::Point> saved) {
  constexpr double kBoundHeight = 260;  // the bottom bound uses the widget height in both modes
  InitialGeometry g;
  g.width = onboarding_complete ? 400 : 420;
  g.height = onboarding_complete ? 260 : 720;

  // Used when no primary monitor with a positive scale is known.
  double scale = 2.0, screen_width = 2560, screen_height = 1440;
  if (primary && primary->scale > 0) {
    scale = primary->scale;
    screen_width = primary->width / scale;
    screen_height = primary->height / scale;
  }
  const double max_x = std::max(0.0, screen_width - g.width);
  const double max_y = std::max(0.0, screen_height - kBoundHeight);
  // The default is the top right with a 20-point margin.
  g.x = max_x - 20;
  g.y = 20;
  if (onboarding_complete && saved) {
    // Physical pixels become points; for example a saved (2000, 100) at scale 2 on a
    // 1280-point-wide screen gives x clamped to 880 and y 50.
    g.x = std::clamp(saved->x / scale, 0.0, max_x);
    g.y = std::clamp(saved->y / scale, 0.0, max_y);
  }
  return g;
}

}  // namespace app
