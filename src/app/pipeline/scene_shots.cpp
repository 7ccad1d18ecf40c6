#include "app/pipeline/scene_shots.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/private_files.h"
#include "turn/text/chars.h"

namespace app::pipeline {
namespace {

// Replaces a side product: the old file goes first, since a new private file is never written
// through an existing name.
void replace_private(std::string_view name, std::string_view bytes) {
  auto dir = core::private_runtime_dir();
  if (!dir) return;
  std::error_code ignored;
  std::filesystem::remove(*dir / std::string(name), ignored);
  if (auto file = core::write_private_file(name, bytes)) file->keep();
}

}  // namespace

std::vector<share::SceneShot> pair_scene_shots(std::span<const context::intent::FocusCluster> scenes,
                                               std::span<const context::intent::FocusScreenshot> shots) {
  std::vector<share::SceneShot> out;
  for (std::size_t i = 0; i < scenes.size() && i < shots.size() && out.size() < kMaxSceneShots; ++i) {
    const std::string_view caption = text::trim(scenes[i].phrase);
    if (shots[i].jpeg.empty() || caption.empty()) continue;
    out.push_back({std::string(caption), shots[i].jpeg, scenes[i].source});
  }
  return out;
}

void write_focus_pictures(std::span<const context::intent::FocusScreenshot> shots) {
  if (auto dir = core::private_runtime_dir()) {
    std::error_code ignored;
    for (int i = 0; i < 10; ++i) std::filesystem::remove(*dir / fmt::format("tavro_focus_{}.jpg", i), ignored);
  }
  for (std::size_t i = 0; i < shots.size(); ++i) {
    if (shots[i].jpeg.empty()) continue;
    const std::string_view bytes(reinterpret_cast<const char*>(shots[i].jpeg.data()), shots[i].jpeg.size());
    replace_private(fmt::format("tavro_focus_{}.jpg", i), bytes);
  }
}

void write_cursor_trail(std::span<const context::capture_session::CursorPoint> points) {
  core::Json trail = core::Json::array();
  for (const auto& point : points) trail.push_back(context::capture_session::to_json(point));
  replace_private("tavro_cursor_trail.json", core::to_compact(trail));
}

}  // namespace app::pipeline
