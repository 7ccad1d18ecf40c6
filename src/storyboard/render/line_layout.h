#pragma once
// Where each glyph of a line goes, and how wide the line is: the numbers the wrapper measures
// with are the positions the glyphs are drawn at, so a line that fits when wrapped fits on paper.
#include <string_view>
#include <vector>

#include <cairo.h>

#include "storyboard/render/font.h"
#include "turn/text/wrap.h"

namespace share {

struct LineLayout {
  std::vector<cairo_glyph_t> glyphs;  // x from the line's start, y = 0
  double width = 0;
};

// PDF: the advances in font units summed, times size / units per em. A character the font lacks
// takes the advance of the missing-glyph symbol.
[[nodiscard]] LineLayout layout_points(const LoadedFont& font, std::string_view line, double size);

// Composite: at pixel scale s the font is sized so that ascent − descent is s pixels; advances
// plus the kerning between each outlined glyph and the previous outlined one (spaces do not
// break a pair).
[[nodiscard]] LineLayout layout_pixels(const LoadedFont& font, std::string_view line, double scale);

// Font units to pixels at a pixel scale.
[[nodiscard]] double pixel_factor(const LoadedFont& font, double scale);

[[nodiscard]] text::Measure points_measure(const LoadedFont& font, double size);
// Whole pixels: the width truncated.
[[nodiscard]] text::Measure pixels_measure(const LoadedFont& font, double scale);

}  // namespace share
