#pragma once
// Pixel buffers shared by the image helpers: four bytes per pixel, rows `stride` bytes apart.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace context::image {

// The fourth byte is alpha, or padding in a screen grab (X11's BGRX); JPEG ignores it either way.
enum class PixelOrder { Rgba, Bgra };

struct View {
  const std::uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  std::size_t stride = 0;
  PixelOrder order = PixelOrder::Rgba;
};

struct Image {
  std::vector<std::uint8_t> pixels;  // width × height × 4, rows packed
  int width = 0, height = 0;
  PixelOrder order = PixelOrder::Rgba;

  [[nodiscard]] View view() const {
    return View{pixels.data(), width, height, static_cast<std::size_t>(width) * 4, order};
  }
};

}  // namespace context::image
