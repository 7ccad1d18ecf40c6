/*
 * Saves the overlay's position as compact JSON with "x" and "y" under HOME's .config/tavro, and
 * creates that directory when it is missing.
 */
#include "app/overlay/overlay_position.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"

namespace app {

core::Status save_overlay_position(int32_t x, int32_t y) {
  const char* home = std::getenv("HOME");
  // Without HOME the save is skipped and reported as success.
  if (home == nullptr) return {};
  namespace fs = std::filesystem;
  fs::path dir = fs::path(home) / ".config" / "tavro";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return core::fail(fmt::format("Could not save the overlay position: {}", ec.message()));
  core::Json position;
  position["x"] = x;
  position["y"] = y;
  // A half-written file would only cost a default position, so a plain rewrite is enough.
  std::ofstream out(dir / "overlay_position.json", std::ios::trunc);
  out << core::to_compact(position);
  out.close();
  // Checked after close, so a failed flush of the buffered write is reported too.
  if (!out) return core::fail("Could not write the overlay position");
  core::log::logger(core::log::target::app).debug("Saved overlay position: ({}, {})", x, y);
  return {};
}

}  // namespace app
