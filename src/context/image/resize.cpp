#include "context/image/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Bilinear in 16-bit integers: at most two taps per axis, weights in 1/256 steps, each pass
// rounded back to a byte. Two weighted bytes fit 16 bits, so the compiler can work on eight
// values per instruction.
struct Pair {
  int first = 0, second = 0;  // byte offsets of the two taps (rows: row numbers)
  std::uint16_t w0 = 256, w1 = 0;
};

std::vector<Pair> pairs(const Axis& axis, int step) {
  std::vector<Pair> out;
  out.reserve(axis.taps.size());
  for (const Taps& t : axis.taps) {
    Pair p{t.first * step, t.first * step, 256, 0};
    if (t.count == 2) {
      p.second = (t.first + 1) * step;
      p.w1 = static_cast<std::uint16_t>(std::lround(axis.weights[t.weights + 1] * 256.0f));
      p.w0 = static_cast<std::uint16_t>(256 - p.w1);
    }
    out.push_back(p);
  }
  return out;
}

std::uint8_t blend(std::uint8_t a, std::uint8_t b, std::uint16_t w0, std::uint16_t w1) {
  return static_cast<std::uint8_t>(static_cast<std::uint16_t>(a * w0 + b * w1 + 128) >> 8);
}

// The horizontal pass is where the time goes (a pair of taps at a different place for every
// pixel, which the compiler does not vectorise); with SSE2 one pixel's two taps are one 8-byte
// load, weighted in 16-bit lanes. A pixel's second tap is the pixel after its first, or weighs
// nothing, so the load may reach one pixel past the row: the blended row carries that padding.
#if defined(__SSE2__)
void blend_row(const std::uint8_t* row, const std::vector<Pair>& xs, std::uint8_t* target) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(128);
  for (const Pair& px : xs) {
    const __m128i taps = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + px.first)), zero);
    const __m128i weights = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<short>(px.w0)),
                                               _mm_set1_epi16(static_cast<short>(px.w1)));
    const __m128i weighted = _mm_mullo_epi16(taps, weights);
    const __m128i sum = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(weighted, _mm_srli_si128(weighted, 8)), half), 8);
    const int pixel = _mm_cvtsi128_si32(_mm_packus_epi16(sum, zero));
    std::memcpy(target, &pixel, 4);
    target += 4;
  }
}
#else
void blend_row(const std::uint8_t* row, const std::vector<Pair>& xs, std::uint8_t* target) {
  for (const Pair& px : xs) {
    for (int c = 0; c < 4; ++c) target[c] = blend(row[px.first + c], row[px.first + 4 + c], px.w0, px.w1);
    target += 4;
  }
}
#endif

void resize_bilinear(const View& source, Size size, const Axis& columns, const Axis& rows, Image& out) {
  const std::vector<Pair> xs = pairs(columns, 4), ys = pairs(rows, 1);
  const std::size_t row_values = static_cast<std::size_t>(source.width) * 4;
  std::vector<std::uint8_t> blended(row_values + 4);  // blend_row may read one pixel past the end
  for (int y = 0; y < size.height; ++y) {
    const Pair& py = ys[static_cast<std::size_t>(y)];
    const std::uint8_t* a = source.pixels + static_cast<std::size_t>(py.first) * source.stride;
    const std::uint8_t* b = source.pixels + static_cast<std::size_t>(py.second) * source.stride;
    std::uint8_t* row = blended.data();
    for (std::size_t i = 0; i < row_values; ++i) row[i] = blend(a[i], b[i], py.w0, py.w1);
    std::uint8_t* target = out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width) * 4;
    blend_row(row, xs, target);
  }
}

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
  resize_into(source, size, filter, out);
  return out;
}

void resize_into(const View& source, Size size, Filter filter, Image& out) {
  out.width = size.width;
  out.height = size.height;
  out.order = source.order;
  if (source.pixels == nullptr || source.width <= 0 || source.height <= 0 || size.width <= 0 || size.height <= 0) {
    out.width = out.height = 0;
    out.pixels.clear();
    return;
  }
  out.pixels.resize(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4);
  const Axis columns = axis(source.width, size.width, filter);
  const Axis rows = axis(source.height, size.height, filter);
  if (filter == Filter::Bilinear) {
    resize_bilinear(source, size, columns, rows, out);
    return;
  }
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
}

}  // namespace context::image
