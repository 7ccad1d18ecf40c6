/*
 * Wraps TurboJPEG to encode RGBA or BGRA views and to decode into RGBA. Each call creates its own
 * handle and destroys it through a unique_ptr deleter. Decoding reads the header first, may pick a
 * smaller size from the library's scaling factors, and then decompresses into a caller-supplied
 * Image. Failures carry TurboJPEG's error string.
 */
#include "context/image/jpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>

namespace context::image {
namespace {

struct HandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct BufferFreer {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// The X formats make TurboJPEG ignore the fourth byte, whether it holds alpha or padding.
int pixel_format(PixelOrder order) { return order == PixelOrder::Bgra ? TJPF_BGRX : TJPF_RGBX; }

}  // namespace

int jpeg_quality_percent(double quality) {
  if (!(quality >= 0.0)) quality = 0.0;  // NaN too
  // Examples: 0.85 gives 85, 0 is raised to 1, and 2.0 is capped at 100.
  return std::clamp(static_cast<int>(std::lround(quality * 100.0)), 1, 100);
}

core::Result<std::vector<std::uint8_t>> encode_jpeg(const View& pixels, int quality) {
  if (pixels.pixels == nullptr || pixels.width <= 0 || pixels.height <= 0) return core::fail("JPEG encoding: no pixels");
  Handle handle(tjInitCompress());
  if (!handle) return core::fail(fmt::format("JPEG encoding: {}", tjGetErrorStr2(nullptr)));
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The view's stride is passed as the row pitch, so padded rows are read correctly.
  const int failed = tjCompress2(handle.get(), pixels.pixels, pixels.width, static_cast<int>(pixels.stride),
                                 pixels.height, pixel_format(pixels.order), &out, &size, TJSAMP_420,
                                 std::clamp(quality, 1, 100), 0);
  // The output buffer is taken into ownership before the result is checked, so it is freed on the
  // failure path too.
  std::unique_ptr<unsigned char, BufferFreer> owned(out);
  if (failed != 0) return core::fail(fmt::format("JPEG encoding: {}", tjGetErrorStr2(handle.get())));
  // The bytes are copied into a vector, and the TurboJPEG buffer is then freed when owned goes out
  // of scope.
  return std::vector<std::uint8_t>(out, out + size);
}

std::optional<Image> decode_jpeg(std::span<const std::uint8_t> jpeg) {
  Image image;
  if (!decode_jpeg_into(jpeg, image)) return std::nullopt;
  return image;
}

core::Status decode_jpeg_into(std::span<const std::uint8_t> jpeg, Image& out) { return decode_jpeg_into(jpeg, 0, out); }

core::Status decode_jpeg_into(std::span<const std::uint8_t> jpeg, int min_width, Image& out) {
  // Empty input fails before any handle is created.
  if (jpeg.empty()) return core::fail("empty input");
  Handle handle(tjInitDecompress());
  if (!handle) return core::fail(tjGetErrorStr2(nullptr));
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) != 0) {
    return core::fail(tjGetErrorStr2(handle.get()));
  }
  if (width <= 0 || height <= 0) return core::fail("no pixels");
  // The smallest of the decoder's scaling factors (n/8) that still gives `min_width` pixels: the
  // scaled inverse DCT costs less than decoding everything and scaling it down afterwards.
  int count = 0;
  // With min_width at 0 or below, no factors are fetched, count stays 0 and the full size is kept.
  const tjscalingfactor* factors = min_width > 0 ? tjGetScalingFactors(&count) : nullptr;
  int scaled_width = width, scaled_height = height;
  for (int i = 0; i < count; ++i) {
    const int w = TJSCALED(width, factors[i]), h = TJSCALED(height, factors[i]);
    // Only factors of one or less are accepted. For example, width 2560 with min_width 800 picks
    // 3/8 (960 wide), because 2/8 would give 640.
    if (w >= min_width && w < scaled_width && factors[i].num <= factors[i].denom) {
      scaled_width = w;
      scaled_height = h;
    }
  }
  out.width = scaled_width;
  out.height = scaled_height;
  out.order = PixelOrder::Rgba;
  // resize keeps the existing allocation when it is already large enough.
  out.pixels.resize(static_cast<std::size_t>(scaled_width) * static_cast<std::size_t>(scaled_height) * 4);
  // A pitch of 0 means rows packed at scaled_width × 4. A nonzero return counts as failure only
  // when the error code is fatal.
  if (tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), out.pixels.data(), scaled_width, 0, scaled_height,
                    TJPF_RGBA, 0) != 0 &&
      tjGetErrorCode(handle.get()) == TJERR_FATAL) {
    return core::fail(tjGetErrorStr2(handle.get()));  // a warning (a truncated tail, say) still leaves a usable picture
  }
  return {};
}

}  // namespace context::image
