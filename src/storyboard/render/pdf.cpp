#include "storyboard/render/pdf.h"

namespace share {

// Placeholder until the renderer lands.
core::Status render_pdf(std::string_view, std::span<const SceneShot>, const std::filesystem::path&) { return {}; }

}  // namespace share
