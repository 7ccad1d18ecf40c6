#pragma once
// The composite picture while it is drawn: one opaque buffer in cairo's ARGB32 layout, allocated
// once at its final size. cairo only ever sees a band of it around one text line at a time, so
// the picture may be taller than the 32767 rows a cairo surface allows.
#include <cstdint>
#include <string_view>
#include <memory>
#include <vector>

#include "context/image/pixels.h"
#include "storyboard/render/font.h"

namespace share {

struct Rgb {
  std::uint8_t r, g, b;
};

class Canvas {
 public:
  // Opaque white. Throws std::bad_alloc when the memory cannot be had.
  Canvas(int width, int height);

  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }
  [[nodiscard]] std::size_t stride() const { return stride_; }
  [[nodiscard]] const std::uint8_t* data() const { return pixels_.get(); }

  // One line at pixel scale `scale`, anti-aliased, its line box's top-left corner at (x, top):
  // the baseline lies one scaled ascent lower.
  void text(std::string_view line, const LoadedFont& font, double scale, int x, int top, Rgb colour);

  // A picture (either pixel order) copied in with its top-left corner at (x, top), clipped to the canvas.
  void picture(const context::image::Image& rgba, int x, int top);

 private:
  int width_, height_;
  std::size_t stride_;
  struct Unmap {
    std::size_t size;
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t, Unmap> pixels_;
};

}  // namespace share
