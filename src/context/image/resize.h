#pragma once
// Scaling of four-byte pixels, and the box arithmetic around it.
#include <cstdint>
#include <optional>

#include "context/image/pixels.h"

namespace context::image {

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// Larger side = max_side, aspect kept (each side rounded, at least 1), enlarging as well as
// shrinking. Nothing for an empty image or a zero box.
[[nodiscard]] std::optional<Size> fit_within(int width, int height, std::uint32_t max_side);

// As fit_within, but only when the larger side exceeds max_side: nothing means "keep the size"
// (a zero max_side included).
[[nodiscard]] std::optional<Size> shrink_to_fit(int width, int height, std::uint32_t max_side);

enum class Filter {
  // The 2×2 nearest source pixels whatever the scale: cheapest, and what a screen frame needs
  // (it aliases fine detail when shrinking below half size).
  Bilinear,
  // A tent filter widened by the shrink factor, so every source pixel counts when shrinking;
  // the same as Bilinear when enlarging.
  Triangle,
};

// The same pixel order out as in.
[[nodiscard]] Image resize(const View& source, Size size, Filter filter);
// The same into `out`, whose buffer is reused: a caller scaling many pictures in turn pays for
// allocating (and zero-filling) it once rather than once a picture.
void resize_into(const View& source, Size size, Filter filter, Image& out);

}  // namespace context::image
