#include "storyboard/render/pdf_text.h"

#include "storyboard/render/line_layout.h"
#include "turn/text/chars.h"

namespace share {

void pdf_text(cairo_t* page, std::string_view line, const LoadedFont& font, double size, double baseline_mm) {
  LineLayout layout = layout_points(font, line, size);
  if (layout.glyphs.empty()) return;
  const double x0 = kPdfLeftMm * kPointsPerMm;
  const double y = pdf_y(baseline_mm);
  for (cairo_glyph_t& g : layout.glyphs) {
    g.x += x0;
    g.y = y;
  }
  cairo_set_font_face(page, font.cairo_face());
  cairo_set_font_size(page, size);
  if (!needs_cjk(line)) {
    cairo_show_glyphs(page, layout.glyphs.data(), static_cast<int>(layout.glyphs.size()));
    return;
  }
  // cairo writes ActualText only for a cluster of several glyphs; a line of one ideograph gets a
  // blank space glyph after it so that it is marked like every other CJK line.
  if (layout.glyphs.size() == 1 && font.has_glyph(U' ')) {
    layout.glyphs.push_back({font.glyph(U' '), x0 + layout.width, y});
  }
  // cairo refuses ill-formed UTF-8 (and would stop drawing altogether), so such bytes go out
  // as U+FFFD; the glyphs were already laid out that way.
  const std::string utf8 = text::valid_utf8(line);
  const cairo_text_cluster_t whole_line{static_cast<int>(utf8.size()), static_cast<int>(layout.glyphs.size())};
  cairo_show_text_glyphs(page, utf8.data(), static_cast<int>(utf8.size()), layout.glyphs.data(),
                         static_cast<int>(layout.glyphs.size()), &whole_line, 1, cairo_text_cluster_flags_t{});
}

}  // namespace share
