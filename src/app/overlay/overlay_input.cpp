/*
 * Tests points against the page's hit regions and checks the region list the page sends, with one
 * shared rule for a usable rectangle.
 */
#include "app/overlay/overlay_input.h"

#include <cmath>

namespace app {
namespace {

bool usable(const HitRegion& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) && r.width > 0 &&
         r.height > 0;
}

}  // namespace

bool OverlayInput::interactive_at(double x, double y) const {
  if (!visible) return false;
  // In setup mode the whole visible window is interactive, whatever the regions are.
  if (setup_mode) return true;
  for (const auto& r : regions) {
    // A half-open test: a region at x 10 with width 5 takes points from 10 up to just below 15.
    if (usable(r) && x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
  }
  return false;
}

core::Result<std::vector<HitRegion>> parse_hit_regions(const core::Json& regions) {
  auto invalid = [] { return core::fail("Invalid widget hit regions"); };
  // One bad entry rejects the whole list, so the caller never gets part of it; an empty array
  // yields no regions.
  if (!regions.is_array() || regions.size() > kMaxHitRegions) return invalid();
  std::vector<HitRegion> out;
  for (const auto& item : regions) {
    if (!item.is_object()) return invalid();
    HitRegion r;
    for (auto [key, field] : {std::pair{"x", &r.x}, {"y", &r.y}, {"width", &r.width}, {"height", &r.height}}) {
      auto it = item.find(key);
      if (it == item.end() || !it->is_number()) return invalid();
      *field = it->get<double>();
    }
    if (!usable(r)) return invalid();
    out.push_back(r);
  }
  return out;
}

}  // namespace app
