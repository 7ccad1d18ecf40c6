#pragma once
// PNG encoding of an opaque canvas.
#include <cstdint>
#include <string>

#include "core/result.h"

namespace share {

// `pixels`: rows of cairo's native ARGB32 (B, G, R, A bytes on little-endian machines), every
// pixel opaque; written as 8-bit RGB.
[[nodiscard]] core::Result<std::string> encode_png(const std::uint8_t* pixels, int width, int height,
                                                   std::size_t stride);

}  // namespace share
