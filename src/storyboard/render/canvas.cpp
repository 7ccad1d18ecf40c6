#include "storyboard/render/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "storyboard/render/cairo_handles.h"
#include "storyboard/render/line_layout.h"

namespace share {

namespace {

// A storyboard canvas runs to a hundred megabytes; faulting that in 4 KiB pages costs more than
// drawing it (half a second on a virtual machine). Huge pages, where the kernel grants them on
// request, cut the faults by a factor of 512.
std::uint8_t* map_pixels(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  ::madvise(p, size, MADV_HUGEPAGE);
  return static_cast<std::uint8_t*>(p);
}

}  // namespace

void Canvas::Unmap::operator()(std::uint8_t* p) const { ::munmap(p, size); }

Canvas::Canvas(int width, int height)
    : width_(width),
      height_(height),
      stride_(static_cast<std::size_t>(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width))),
      pixels_(map_pixels(std::max<std::size_t>(1, stride_ * static_cast<std::size_t>(height))),
              Unmap{std::max<std::size_t>(1, stride_ * static_cast<std::size_t>(height))}) {
  std::memset(pixels_.get(), 0xFF, stride_ * static_cast<std::size_t>(height));
}

void Canvas::text(std::string_view line, const LoadedFont& font, double scale, int x, int top, Rgb colour) {
  LineLayout layout = layout_pixels(font, line, scale);
  if (layout.glyphs.empty()) return;
  // Room for accents above the ascent and descenders below the line box.
  const int band_top = std::clamp(top - static_cast<int>(scale), 0, height_);
  const int band_bottom = std::clamp(top + 2 * static_cast<int>(std::ceil(scale)), 0, height_);
  if (band_bottom <= band_top) return;
  CairoSurface band(cairo_image_surface_create_for_data(pixels_.get() + static_cast<std::size_t>(band_top) * stride_,
                                                        CAIRO_FORMAT_ARGB32, width_, band_bottom - band_top,
                                                        static_cast<int>(stride_)));
  Cairo cr(cairo_create(band.get()));
  use_unhinted_fonts(cr.get(), CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_face(cr.get(), font.cairo_face());
  cairo_set_font_size(cr.get(), pixel_factor(font, scale) * font.units_per_em());
  cairo_set_source_rgb(cr.get(), colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
  const double baseline = top - band_top + font.ascent() * pixel_factor(font, scale);
  for (cairo_glyph_t& g : layout.glyphs) {
    g.x += x;
    g.y = baseline;
  }
  cairo_show_glyphs(cr.get(), layout.glyphs.data(), static_cast<int>(layout.glyphs.size()));
  cr.reset();
  cairo_surface_finish(band.get());
}

void Canvas::picture(const context::image::Image& rgba, int x, int top) {
  const int x0 = std::max(0, x), x1 = std::min(width_, x + rgba.width);
  const bool rgb_order = rgba.order == context::image::PixelOrder::Rgba;
  for (int y = std::max(0, top); y < std::min(height_, top + rgba.height); ++y) {
    const std::uint8_t* in = rgba.pixels.data() + (static_cast<std::size_t>(y - top) * rgba.width + (x0 - x)) * 4;
    std::uint8_t* out = pixels_.get() + static_cast<std::size_t>(y) * stride_ + static_cast<std::size_t>(x0) * 4;
    for (int i = x0; i < x1; ++i, in += 4, out += 4) {
      out[0] = in[rgb_order ? 2 : 0];
      out[1] = in[1];
      out[2] = in[rgb_order ? 0 : 2];
      out[3] = 0xFF;
    }
  }
}

}  // namespace share
