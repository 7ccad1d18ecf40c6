/*
 * Lays out a line as glyph positions in two ways, both summing the font's unscaled advances.
 * layout_points, for PDF, scales by size / units per em. layout_pixels scales by pixel_factor and
 * adds pair kerning. The two Measure wrappers give the wrapper the same widths that drawing uses.
 */
#include "storyboard/render/line_layout.h"

#include <cmath>

#include "turn/text/chars.h"

namespace share {

LineLayout layout_points(const LoadedFont& font, std::string_view line, double size) {
  LineLayout out;
  // For example, size 10 at 2048 units per em gives about 0.00488, so an advance of 1139 units is
  // about 5.56 pt.
  const double factor = size / font.units_per_em();
  // Units are summed as integers and scaled only once, so rounding does not build up along the
  // line.
  long units = 0;
  for (std::size_t pos = 0; pos < line.size();) {
    text::Char c = text::char_at(line, pos);
    pos = c.end();
    unsigned glyph = font.glyph(c.value);
    out.glyphs.push_back({glyph, static_cast<double>(units) * factor, 0});
    units += font.advance(glyph);
  }
  out.width = static_cast<double>(units) * factor;
  return out;
}

double pixel_factor(const LoadedFont& font, double scale) {
  const int height = font.ascent() - font.descent();
  // For example, ascent 1854 and descent −434 give height 2288, so at scale 20 one unit is 20/2288
  // px. A height of 0 or less falls back to the em size.
  return height > 0 ? scale / height : scale / font.units_per_em();
}

LineLayout layout_pixels(const LoadedFont& font, std::string_view line, double scale) {
  LineLayout out;
  const double factor = pixel_factor(font, scale);
  double x = 0;
  std::optional<unsigned> last_outlined;
  for (std::size_t pos = 0; pos < line.size();) {
    text::Char c = text::char_at(line, pos);
    pos = c.end();
    unsigned glyph = font.glyph(c.value);
    if (font.has_outline(glyph)) {
      // Kerning is taken against the last outlined glyph, so a space between two letters still
      // kerns them.
      if (last_outlined) x += static_cast<double>(font.kerning(*last_outlined, glyph)) * factor;
      last_outlined = glyph;
    }
    out.glyphs.push_back({glyph, x, 0});
    x += static_cast<double>(font.advance(glyph)) * factor;
  }
  out.width = x;
  return out;
}

text::Measure points_measure(const LoadedFont& font, double size) {
  // The font is captured by reference, so the returned Measure must not outlive it.
  return [&font, size](std::string_view line) { return static_cast<float>(layout_points(font, line, size).width); };
}

text::Measure pixels_measure(const LoadedFont& font, double scale) {
  return [&font, scale](std::string_view line) {
    return static_cast<float>(std::trunc(layout_pixels(font, line, scale).width));
  };
}

}  // namespace share
