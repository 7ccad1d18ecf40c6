#pragma once
// JPEG in and out through TurboJPEG.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "context/image/pixels.h"
#include "core/result.h"

namespace context::image {

// libjpeg's 1..100 scale from a 0..1 quality (out-of-range values are clamped).
[[nodiscard]] int jpeg_quality_percent(double quality);

// `quality` on libjpeg's 1..100 scale; 4:2:0 chroma, as photo viewers and screenshots use.
[[nodiscard]] core::Result<std::vector<std::uint8_t>> encode_jpeg(const View& pixels, int quality);

// RGBA; nothing when the bytes are not a JPEG TurboJPEG can read.
[[nodiscard]] std::optional<Image> decode_jpeg(std::span<const std::uint8_t> jpeg);

// The same into `out`, keeping its buffer when it is big enough: a loop over many frames saves
// the page faults of a fresh multi-megabyte buffer per frame. The failure carries TurboJPEG's
// reason; `out` is unspecified then.
[[nodiscard]] core::Status decode_jpeg_into(std::span<const std::uint8_t> jpeg, Image& out);

// The same, decoded straight to a smaller size where the picture is to be shrunk anyway: the
// smallest size the decoder offers (an n/8 fraction) that is at least `min_width` wide, else the
// full size.
[[nodiscard]] core::Status decode_jpeg_into(std::span<const std::uint8_t> jpeg, int min_width, Image& out);

}  // namespace context::image
