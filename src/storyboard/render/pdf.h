#pragma once
// The storyboard as an A4 PDF: header pages, then one page per screenshot.
#include <filesystem>
#include <span>
#include <string_view>

#include "core/result.h"
#include "storyboard/share/bundle.h"

namespace share {

// Writes "storyboard.pdf" into `dir` from the header file text and the written shots in order.
[[nodiscard]] core::Status render_pdf(std::string_view header_file_text, std::span<const SceneShot> shots,
                                      const std::filesystem::path& dir);

}  // namespace share
