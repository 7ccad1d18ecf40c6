#pragma once
// Where the overlay takes mouse events. In widget mode only the page's widgets (hit regions)
// are interactive and every other click passes through to the applications below.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace app {

// A rectangle in logical points relative to the window's top-left corner, as the page measures it.
struct HitRegion {
  double x = 0, y = 0, width = 0, height = 0;
};

inline constexpr std::size_t kMaxHitRegions = 16;

struct OverlayInput {
  std::vector<HitRegion> regions;
  bool visible = false;
  bool setup_mode = false;
  // What the window was last told: true = clicks pass through, false = it takes them, nothing
  // = not told yet. The window is only told about changes.
  std::optional<bool> ignoring;

  // Left and top edges are inside a region, right and bottom edges outside.
  [[nodiscard]] bool interactive_at(double x, double y) const;
};

// The overlay input lock: taken after the application lock, never before it.
struct SharedOverlayInput {
  std::mutex mutex;
  OverlayInput input;
};

// Decodes and checks the page's list: at most 16 regions, finite coordinates, positive finite
// sizes. Fails with "Invalid widget hit regions".
[[nodiscard]] core::Result<std::vector<HitRegion>> parse_hit_regions(const core::Json& regions);

}  // namespace app
