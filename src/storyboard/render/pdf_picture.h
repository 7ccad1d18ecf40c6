#pragma once
// A screenshot on its scene page.
#include <cstdint>
#include <optional>
#include <span>

#include <cairo.h>

#include "context/image/pixels.h"
#include "storyboard/render/cairo_handles.h"

namespace share {

inline constexpr std::uint32_t kPdfPictureMaxSide = 1400;

struct PdfPicture {
  CairoSurface surface;
  int width = 0, height = 0;
};

// The decoded screenshot, shrunk (triangle filter) to fit 1400 × 1400 when larger. Nothing when
// it does not decode or has no pixels. `scratch` holds the decoded pixels; handing the same one
// in for every shot spares a fresh multi-megabyte buffer (and its page faults) per picture.
[[nodiscard]] std::optional<PdfPicture> prepare_pdf_picture(std::span<const std::uint8_t> jpeg,
                                                            context::image::Image& scratch);

// 180 mm wide at 15 mm from the left: width × 25.4 / 180 dots per inch (at least 1), its bottom
// 3 mm under the baseline but never below 15 mm, even when that lets it reach over the text.
void place_pdf_picture(cairo_t* page, const PdfPicture& picture, double baseline_mm);

}  // namespace share
