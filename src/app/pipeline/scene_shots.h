#pragma once
// From the review's scenes to the storyboard's screenshots, and the side products kept for
// whoever inspects a turn afterwards (focus pictures and the pointer trail).
#include <span>
#include <vector>

#include "context/capture/capture_session.h"
#include "context/review/intent.h"
#include "storyboard/share/bundle.h"

namespace app::pipeline {

inline constexpr std::size_t kMaxSceneShots = 24;

// Scene and screenshot in step; a pair without picture or with a blank caption gives no shot.
[[nodiscard]] std::vector<share::SceneShot> pair_scene_shots(std::span<const context::intent::FocusCluster> scenes,
                                                             std::span<const context::intent::FocusScreenshot> shots);

// "tavro_focus_{i}.jpg" per non-empty screenshot, after removing those of an earlier turn, in the
// app's private runtime folder; failures are ignored.
void write_focus_pictures(std::span<const context::intent::FocusScreenshot> shots);
// "tavro_cursor_trail.json" in the same folder: the turn's pointer points as a compact JSON array.
void write_cursor_trail(std::span<const context::capture_session::CursorPoint> points);

}  // namespace app::pipeline
