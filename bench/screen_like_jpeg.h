#pragma once
// Screenshot-like pictures for the storyboard benchmarks.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "context/image/jpeg.h"

namespace bench {

// Window-like content: flat panels, a gradient and rows of dark "text" marks, so the JPEG is the
// size of a real screenshot rather than of a flat colour.
inline std::vector<std::uint8_t> screen_like_jpeg(int seed) {
  context::image::Image image;
  image.width = 1600;
  image.height = 1000;
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
      const auto shade = static_cast<std::uint8_t>(200 + (x + y + seed * 37) % 50);
      const bool panel = x < 300;
      const bool mark = y > 80 && (y / 6) % 4 == 0 && ((x * 7 + y * 3 + seed) % 11) < 7 && x > 320 && x < 1500;
      p[0] = mark ? 30 : panel ? 225 : shade;
      p[1] = mark ? 30 : panel ? 230 : shade;
      p[2] = mark ? 40 : panel ? 240 : 250;
      p[3] = 255;
    }
  }
  auto jpeg = context::image::encode_jpeg(image.view(), 85);
  if (!jpeg) throw std::runtime_error(jpeg.error());
  return *jpeg;
}

}  // namespace bench
