#pragma once
// One line of PDF text. Positions on the page are in millimetres from its bottom-left corner,
// as the layout is written; cairo's PDF user space is points from the top-left.
#include <string_view>

#include <cairo.h>

#include "storyboard/render/font.h"

namespace share {

inline constexpr double kPointsPerMm = 72.0 / 25.4;
inline constexpr double kA4WidthMm = 210.0;
inline constexpr double kA4HeightMm = 297.0;
inline constexpr double kPdfLeftMm = 15.0;

// Points from the page's top for a height in millimetres above its bottom.
[[nodiscard]] inline double pdf_y(double mm_from_bottom) { return (kA4HeightMm - mm_from_bottom) * kPointsPerMm; }

// Draws `line` at 15 mm from the left with its baseline `baseline_mm` above the page bottom,
// each glyph where layout_points put it. A line with a CJK ideograph goes out as one text
// cluster for the whole line, which cairo writes as a marked-content span whose ActualText is
// the line, so viewers search and copy it as written; other lines are plain glyph runs.
void pdf_text(cairo_t* page, std::string_view line, const LoadedFont& font, double size, double baseline_mm);

}  // namespace share
