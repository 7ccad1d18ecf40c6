/*
 * Turns a screenshot's JPEG bytes into a cairo image surface and paints it onto a scene page.
 * prepare_pdf_picture decodes into the caller's scratch image and shrinks it when either side
 * exceeds kPdfPictureMaxSide. It then attaches JPEG bytes to a blank RGB24 surface of the final
 * size: the input bytes unchanged, or a re-encoded shrunk copy. Pixels are copied in only when
 * re-encoding yields nothing. place_pdf_picture scales that surface onto the page at a fixed 180
 * mm width, using the millimetre-to-point helpers from pdf_text.h.
 */
#include "storyboard/render/pdf_picture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "context/image/jpeg.h"
#include "context/image/resize.h"
#include "storyboard/render/pdf_text.h"

namespace share {
namespace {

namespace image = context::image;

// Re-encoding a shrunk screenshot costs less than letting cairo deflate its raw pixels, and
// keeps the PDF at JPEG size.
constexpr int kShrunkJpegQuality = 90;

// cairo embeds attached JPEG bytes as they are instead of compressing the pixels itself.
void attach_jpeg(cairo_surface_t* surface, std::vector<std::uint8_t> jpeg) {
  // The bytes go on the heap so they outlive this call; cairo hands `owned` to the destroy lambda
  // when it drops the mime data, and the code deletes it itself when the call reports failure.
  auto* owned = new std::vector<std::uint8_t>(std::move(jpeg));
  if (cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_JPEG, owned->data(), owned->size(),
                                  [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                  owned) != CAIRO_STATUS_SUCCESS) {
    delete owned;
  }
}

// A null surface here makes prepare_pdf_picture return nothing. RGB24 ignores the top byte of each
// 32-bit pixel, which fill_surface leaves zero.
CairoSurface blank_surface(int width, int height) {
  CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return surface;
}

// Only needed when no JPEG could be attached: otherwise cairo never reads the pixels, and the
// untouched surface costs no memory traffic at all.
void fill_surface(cairo_surface_t* surface, const image::Image& picture) {
  // Direct writes to cairo's pixel buffer must be bracketed by flush before and mark_dirty after,
  // or cairo may use stale pixels.
  cairo_surface_flush(surface);
  unsigned char* rows = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < picture.height; ++y) {
    // Source rows are packed at four bytes per pixel (width 1000 gives 4000 bytes), while
    // destination rows advance by cairo's stride, which may be wider.
    const std::uint8_t* in = picture.pixels.data() + static_cast<std::size_t>(y) * picture.width * 4;
    auto* out = reinterpret_cast<std::uint32_t*>(rows + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < picture.width; ++x, in += 4) {
      // The first three bytes of each source pixel become cairo's red, green and blue bits (16, 8,
      // 0); the fourth is dropped.
      out[x] = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    }
  }
  cairo_surface_mark_dirty(surface);
}

}  // namespace

std::optional<PdfPicture> prepare_pdf_picture(std::span<const std::uint8_t> jpeg, image::Image& scratch) {
  // Undecodable input and images with no pixels give nothing.
  if (!image::decode_jpeg_into(jpeg, scratch) || scratch.width <= 0 || scratch.height <= 0) return std::nullopt;
  const image::Image* pixels = &scratch;
  image::Image shrunk;
  std::vector<std::uint8_t> embedded;
  if (auto size = image::shrink_to_fit(scratch.width, scratch.height, kPdfPictureMaxSide)) {
    shrunk = image::resize(scratch.view(), *size, image::Filter::Triangle);
    pixels = &shrunk;
    // If re-encoding fails, `embedded` stays empty and the shrunk pixels are copied into the
    // surface instead.
    if (auto encoded = image::encode_jpeg(shrunk.view(), kShrunkJpegQuality)) embedded = std::move(*encoded);
  } else {
    // No shrink needed: the input JPEG is embedded byte for byte, copied because the span is not
    // owned.
    embedded.assign(jpeg.begin(), jpeg.end());
  }
  // The surface has the size of the pixels actually shown, so the attached JPEG matches its
  // dimensions.
  PdfPicture picture{blank_surface(pixels->width, pixels->height), pixels->width, pixels->height};
  if (!picture.surface) return std::nullopt;
  if (embedded.empty()) {
    fill_surface(picture.surface.get(), *pixels);
  } else {
    attach_jpeg(picture.surface.get(), std::move(embedded));
  }
  return picture;
}

void place_pdf_picture(cairo_t* page, const PdfPicture& picture, double baseline_mm) {
  // For width 1400 and height 875: dpi is about 197.6, width_mm 180 and height_mm 112.5. With
  // baseline 250 the bottom is 134.5 mm. With baseline 100 it is clamped up to 15 mm, so the top
  // reaches 127.5 mm.
  const double dpi = std::max(1.0, picture.width * 25.4 / 180.0);
  const double width_mm = picture.width * 25.4 / dpi;
  const double height_mm = picture.height * 25.4 / dpi;
  const double bottom_mm = std::max(15.0, baseline_mm - 3.0 - height_mm);
  // Save and restore keep this transform and source from affecting later drawing on the page.
  cairo_save(page);
  // cairo's y axis runs down, so the origin is the picture's top edge, at bottom plus height.
  cairo_translate(page, kPdfLeftMm * kPointsPerMm, pdf_y(bottom_mm + height_mm));
  // One surface pixel maps to width_mm / width millimetres, converted to points.
  cairo_scale(page, width_mm * kPointsPerMm / picture.width, height_mm * kPointsPerMm / picture.height);
  cairo_set_source_surface(page, picture.surface.get(), 0, 0);
  cairo_paint(page);
  cairo_restore(page);
}

}  // namespace share
