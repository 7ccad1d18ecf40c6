#pragma once
// A stretch of the composite picture's text while it is drawn: one opaque buffer in cairo's
// ARGB32 layout. cairo only ever sees a band of it around one text line at a time, so a canvas
// may be taller than the 32767 rows a cairo surface allows.
#include <cstdint>
#include <string_view>
#include <vector>

#include "storyboard/render/font.h"

namespace share {

struct Rgb {
  std::uint8_t r, g, b;
};

class Canvas {
 public:
  // Opaque white.
  Canvas(int width, int height);

  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }
  [[nodiscard]] std::size_t stride() const { return stride_; }
  [[nodiscard]] const std::uint8_t* data() const { return pixels_.data(); }

  // One line at pixel scale `scale`, anti-aliased, its line box's top-left corner at (x, top):
  // the baseline lies one scaled ascent lower.
  void text(std::string_view line, const LoadedFont& font, double scale, int x, int top, Rgb colour);

 private:
  int width_, height_;
  std::size_t stride_;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace share
