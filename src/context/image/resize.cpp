#include "context/image/resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace context::image {
namespace {

Size scaled(int width, int height, std::uint32_t max_side) {
  const double factor = static_cast<double>(max_side) / std::max(width, height);
  auto side = [&](int n) { return std::max(1, static_cast<int>(std::lround(factor * n))); };
  return {side(width), side(height)};
}

// Which source pixels make one output pixel along an axis, and how much each counts.
struct Taps {
  int first = 0;
  int count = 0;
  std::size_t weights = 0;  // offset into Axis::weights
};

struct Axis {
  std::vector<Taps> taps;
  std::vector<float> weights;
};

Axis axis(int source, int target, Filter filter) {
  const double scale = static_cast<double>(source) / target;
  const double support = filter == Filter::Triangle ? std::max(1.0, scale) : 1.0;
  Axis out;
  out.taps.reserve(static_cast<std::size_t>(target));
  for (int o = 0; o < target; ++o) {
    const double center = (o + 0.5) * scale - 0.5;
    // Edge pixels repeat outward: clamping the window keeps the weights on pixels that exist.
    const int lo = std::max(0, static_cast<int>(std::floor(center - support)) + 1);
    const int hi = std::min(source - 1, static_cast<int>(std::floor(center + support)));
    Taps taps{lo, 0, out.weights.size()};
    double total = 0;
    for (int i = lo; i <= hi; ++i) {
      const double w = std::max(0.0, 1.0 - std::abs(i - center) / support);
      out.weights.push_back(static_cast<float>(w));
      total += w;
      ++taps.count;
    }
    if (total <= 0) {  // past either edge: the nearest pixel alone
      out.weights.resize(taps.weights);
      taps.first = std::clamp(static_cast<int>(std::lround(center)), 0, source - 1);
      taps.count = 1;
      out.weights.push_back(1.0f);
    } else {
      for (int k = 0; k < taps.count; ++k) out.weights[taps.weights + static_cast<std::size_t>(k)] /= static_cast<float>(total);
    }
    out.taps.push_back(taps);
  }
  return out;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

}  // namespace

std::optional<Size> fit_within(int width, int height, std::uint32_t max_side) {
  if (width <= 0 || height <= 0 || max_side == 0) return std::nullopt;
  return scaled(width, height, max_side);
}

std::optional<Size> shrink_to_fit(int width, int height, std::uint32_t max_side) {
  if (width <= 0 || height <= 0 || max_side == 0 || static_cast<std::uint32_t>(std::max(width, height)) <= max_side) {
    return std::nullopt;
  }
  return scaled(width, height, max_side);
}

// Separable: each output row first blends its source rows into one float row (a straight run
// over contiguous bytes the compiler vectorises), then filters that row horizontally.
Image resize(const View& source, Size size, Filter filter) {
  Image out;
  out.width = size.width;
  out.height = size.height;
  out.order = source.order;
  if (source.pixels == nullptr || source.width <= 0 || source.height <= 0 || size.width <= 0 || size.height <= 0) {
    out.width = out.height = 0;
    return out;
  }
  out.pixels.resize(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4);
  const Axis columns = axis(source.width, size.width, filter);
  const Axis rows = axis(source.height, size.height, filter);
  const std::size_t row_values = static_cast<std::size_t>(source.width) * 4;
  std::vector<float> blended(row_values);

  for (int y = 0; y < size.height; ++y) {
    const Taps& vertical = rows.taps[static_cast<std::size_t>(y)];
    std::fill(blended.begin(), blended.end(), 0.0f);
    for (int k = 0; k < vertical.count; ++k) {
      const float w = rows.weights[vertical.weights + static_cast<std::size_t>(k)];
      const std::uint8_t* line = source.pixels + static_cast<std::size_t>(vertical.first + k) * source.stride;
      float* acc = blended.data();
      for (std::size_t i = 0; i < row_values; ++i) acc[i] += w * static_cast<float>(line[i]);
    }
    std::uint8_t* target = out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width) * 4;
    for (int x = 0; x < size.width; ++x) {
      const Taps& horizontal = columns.taps[static_cast<std::size_t>(x)];
      float acc[4] = {0, 0, 0, 0};
      const float* from = blended.data() + static_cast<std::size_t>(horizontal.first) * 4;
      const float* w = columns.weights.data() + horizontal.weights;
      for (int k = 0; k < horizontal.count; ++k) {
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * from[k * 4 + c];
      }
      for (int c = 0; c < 4; ++c) target[x * 4 + c] = to_byte(acc[c]);
    }
  }
  return out;
}

}  // namespace context::image
