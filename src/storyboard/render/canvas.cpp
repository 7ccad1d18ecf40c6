/*
 * Keeps an opaque white ARGB32 buffer and draws one text line at a time by wrapping only a band of
 * its rows as a temporary cairo surface. Each text() call lays out the glyphs, puts them on a
 * baseline one scaled ascent below top, and finishes the band before returning.
 */
#include "storyboard/render/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "storyboard/render/cairo_handles.h"
#include "storyboard/render/line_layout.h"

namespace share {

// The stride is cairo's row size for this width. Filling every byte with 0xFF gives opaque white.
// A negative height gives an empty buffer.
Canvas::Canvas(int width, int height)
    : width_(width),
      height_(height),
      stride_(static_cast<std::size_t>(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width))),
      pixels_(stride_ * static_cast<std::size_t>(std::max(height, 0)), 0xFF) {}

void Canvas::text(std::string_view line, const LoadedFont& font, double scale, int x, int top, Rgb colour) {
  LineLayout layout = layout_pixels(font, line, scale);
  if (layout.glyphs.empty()) return;
  // Room for accents above the ascent and descenders below the line box.
  const int band_top = std::clamp(top - static_cast<int>(scale), 0, height_);
  const int band_bottom = std::clamp(top + 2 * static_cast<int>(std::ceil(scale)), 0, height_);
  if (band_bottom <= band_top) return;
  CairoSurface band(cairo_image_surface_create_for_data(pixels_.data() + static_cast<std::size_t>(band_top) * stride_,
                                                        CAIRO_FORMAT_ARGB32, width_, band_bottom - band_top,
                                                        static_cast<int>(stride_)));
  Cairo cr(cairo_create(band.get()));
  use_unhinted_fonts(cr.get(), CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_face(cr.get(), font.cairo_face());
  cairo_set_font_size(cr.get(), pixel_factor(font, scale) * font.units_per_em());
  cairo_set_source_rgb(cr.get(), colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
  // The baseline is measured inside the band: the offset of top from band_top plus the scaled
  // ascent.
  const double baseline = top - band_top + font.ascent() * pixel_factor(font, scale);
  for (cairo_glyph_t& g : layout.glyphs) {
    g.x += x;
    g.y = baseline;
  }
  cairo_show_glyphs(cr.get(), layout.glyphs.data(), static_cast<int>(layout.glyphs.size()));
  // The context is dropped and the surface finished before the band goes away, so every glyph is
  // in the pixels when text() returns.
  cr.reset();
  cairo_surface_finish(band.get());
}

}  // namespace share
