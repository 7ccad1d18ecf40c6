#pragma once
// Owners for the cairo objects the renderers make.
#include <memory>

#include <cairo.h>

namespace share {

struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;
using Cairo = std::unique_ptr<cairo_t, CairoDeleter>;

// Metrics as the font's tables give them and outlines as designed: glyph positions are ours
// (see line_layout.h), and grid-fitting would move the shapes away from them.
inline void use_unhinted_fonts(cairo_t* cr, cairo_antialias_t antialias) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(options, antialias);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

}  // namespace share
