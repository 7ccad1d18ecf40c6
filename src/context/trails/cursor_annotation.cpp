#include "context/trails/cursor_annotation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "context/image/jpeg.h"
#include "context/capture/screenshot.h"
#include "core/log.h"

namespace context::cursor_annotation {
namespace {

using capture_session::CursorEventType;
using capture_session::CursorPoint;

spdlog::logger& log() { return core::log::logger("tavro_lib::context::cursor_annotation"); }

constexpr int kJpegQuality = 85;
// A pause this long between two samples means the pointer was not followed in between: the
// straight line would be a guess.
constexpr std::uint64_t kMaxSegmentGapMs = 250;
// Far enough outside any image that the marker and crosshair offsets cannot overflow an int.
constexpr double kFarOutside = 1e9;

struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb kMoveColour{56, 189, 248};
constexpr Rgb kClickColour{255, 100, 100};
constexpr Rgb kOuterRing{255, 255, 0};
constexpr Rgb kInnerRing{255, 200, 0};
constexpr Rgb kMarkerRing{255, 255, 0};
constexpr Rgb kCrosshair{255, 0, 0};

struct Pixel {
  int x, y;
};

bool inside(const image::Image& image, int x, int y) { return x >= 0 && y >= 0 && x < image.width && y < image.height; }

std::uint8_t* at(image::Image& image, int x, int y) {
  return image.pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 4;
}

void set(image::Image& image, int x, int y, Rgb colour) {
  if (!inside(image, x, y)) return;
  std::uint8_t* p = at(image, x, y);
  p[0] = colour.r;
  p[1] = colour.g;
  p[2] = colour.b;
}

// Truncated towards zero like the rest of the pixel arithmetic; NaN lands on 0.
int to_pixel_coordinate(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(v, -kFarOutside, kFarOutside));
}

struct Mapping {
  double origin_x, origin_y, scale;
  [[nodiscard]] Pixel operator()(const CursorPoint& p) const {
    return {to_pixel_coordinate(scale * (p.x - origin_x)), to_pixel_coordinate(scale * (p.y - origin_y))};
  }
};

void blend_square(image::Image& image, int cx, int cy, double alpha, Rgb colour) {
  for (int y = cy - 1; y <= cy + 1; ++y) {
    for (int x = cx - 1; x <= cx + 1; ++x) {
      if (!inside(image, x, y)) continue;
      std::uint8_t* p = at(image, x, y);
      p[0] = static_cast<std::uint8_t>(alpha * colour.r + (1.0 - alpha) * p[0]);
      p[1] = static_cast<std::uint8_t>(alpha * colour.g + (1.0 - alpha) * p[1]);
      p[2] = static_cast<std::uint8_t>(alpha * colour.b + (1.0 - alpha) * p[2]);
      p[3] = 255;
    }
  }
}

void draw_segment(image::Image& image, Pixel from, Pixel to, int opacity, Rgb colour) {
  const int dx = to.x - from.x, dy = to.y - from.y;
  const int steps = std::max({std::abs(dx), std::abs(dy), 1});
  const double alpha = opacity / 255.0;
  for (int step = 0; step <= steps; ++step) {
    const double t = static_cast<double>(step) / steps;
    blend_square(image, static_cast<int>(from.x + t * dx), static_cast<int>(from.y + t * dy), alpha, colour);
  }
}

// Old segments fade to about 40 so the path reads from faint to strong; the newest reach 200.
int segment_opacity(std::uint64_t end_ms, std::uint64_t first_ms, double span_ms) {
  const double age_fraction = 1.0 - static_cast<double>(end_ms > first_ms ? end_ms - first_ms : 0) / span_ms;
  return std::min(static_cast<int>(200.0 * (1.0 - 0.8 * age_fraction)), 255);
}

void draw_trail(image::Image& image, std::span<const CursorPoint> trail, const Mapping& map) {
  if (trail.size() < 2) return;
  const std::uint64_t first_ms = trail.front().timestamp_ms, last_ms = trail.back().timestamp_ms;
  const double span_ms = static_cast<double>(std::max<std::uint64_t>(last_ms > first_ms ? last_ms - first_ms : 0, 1));
  for (std::size_t i = 0; i + 1 < trail.size(); ++i) {
    const CursorPoint& a = trail[i];
    const CursorPoint& b = trail[i + 1];
    const std::uint64_t gap = b.timestamp_ms > a.timestamp_ms ? b.timestamp_ms - a.timestamp_ms : 0;
    const Pixel from = map(a), to = map(b);
    if (gap > kMaxSegmentGapMs || !inside(image, from.x, from.y) || !inside(image, to.x, to.y)) continue;
    const bool click = a.event_type == CursorEventType::Click || b.event_type == CursorEventType::Click;
    draw_segment(image, from, to, segment_opacity(b.timestamp_ms, first_ms, span_ms), click ? kClickColour : kMoveColour);
  }
  for (const CursorPoint& p : trail) {
    if (p.event_type != CursorEventType::Click) continue;
    const Pixel c = map(p);
    draw_circle(image, c.x, c.y, 12, kOuterRing.r, kOuterRing.g, kOuterRing.b);
    draw_circle(image, c.x, c.y, 8, kInnerRing.r, kInnerRing.g, kInnerRing.b);
  }
}

// A red-tinted disc of radius 16 inside a yellow ring out to 20.
void draw_marker(image::Image& image, Pixel c) {
  for (int dy = -20; dy <= 20; ++dy) {
    for (int dx = -20; dx <= 20; ++dx) {
      const int x = c.x + dx, y = c.y + dy;
      if (!inside(image, x, y)) continue;
      const int d2 = dx * dx + dy * dy;
      if (d2 <= 256) {
        std::uint8_t* p = at(image, x, y);
        p[0] = static_cast<std::uint8_t>((100 * p[0] + 156 * 255) / 256);
        p[1] = static_cast<std::uint8_t>(100 * p[1] / 256);
        p[2] = static_cast<std::uint8_t>(100 * p[2] / 256);
      } else if (d2 <= 400) {
        set(image, x, y, kMarkerRing);
      }
    }
  }
}

// Bars from 24 to 40 pixels out, leaving the marker itself clear.
void draw_crosshair(image::Image& image, Pixel c) {
  for (int i = -40; i <= 40; ++i) {
    if (std::abs(i) < 24) continue;
    for (int w = -2; w <= 2; ++w) {
      set(image, c.x + w, c.y + i, kCrosshair);
      set(image, c.x + i, c.y + w, kCrosshair);
    }
  }
}

bool looks_like_jpeg(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

}  // namespace

double annotation_scale(int image_width, double display_width, std::uint32_t main_display_pixels) {
  if (display_width > 0) return image_width / display_width;
  if (main_display_pixels == 0) return image_width < 2201 ? 1.0 : 2.0;
  const double ratio = static_cast<double>(image_width) / main_display_pixels;
  return ratio > 1.3 ? std::floor(ratio) : 1.0;
}

void draw_circle(image::Image& rgba, int cx, int cy, int radius, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::int64_t outer = static_cast<std::int64_t>(radius) * radius;
  const std::int64_t inner = static_cast<std::int64_t>(radius - 2) * (radius - 2);
  const int x0 = std::max(cx - radius, 0), x1 = std::min(cx + radius, rgba.width - 1);
  const int y0 = std::max(cy - radius, 0), y1 = std::min(cy + radius, rgba.height - 1);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const std::int64_t dx = x - cx, dy = y - cy;
      const std::int64_t d2 = dx * dx + dy * dy;
      if (d2 >= inner && d2 <= outer) set(rgba, x, y, Rgb{r, g, b});
    }
  }
}

void draw_cursor_trail(image::Image& rgba, std::span<const CursorPoint> trail, const CursorPoint& cursor,
                       double display_x, double display_y, double scale) {
  const Mapping map{display_x, display_y, scale};
  draw_trail(rgba, trail, map);
  const Pixel c = map(cursor);
  draw_marker(rgba, c);
  draw_crosshair(rgba, c);
}

bool annotate_pixels(std::span<const std::uint8_t> jpeg, std::span<const CursorPoint> trail, const CursorPoint& cursor,
                     double display_x, double display_y, double display_width, image::Image& rgba) {
  if (!looks_like_jpeg(jpeg)) {
    log().warn("Failed to guess image format: {}", "the bytes are not a JPEG image");
    return false;
  }
  if (auto decoded = image::decode_jpeg_into(jpeg, rgba); !decoded) {
    log().warn("Failed to decode image: {}", decoded.error());
    return false;
  }
  const std::uint32_t main_pixels = display_width > 0 ? 0 : screenshot::main_display_pixel_width();
  draw_cursor_trail(rgba, trail, cursor, display_x, display_y, annotation_scale(rgba.width, display_width, main_pixels));
  return true;
}

std::optional<std::vector<std::uint8_t>> annotate_with_cursor_trail(std::span<const std::uint8_t> jpeg,
                                                                    std::span<const CursorPoint> trail,
                                                                    const CursorPoint& cursor, double display_x,
                                                                    double display_y, double display_width) {
  image::Image rgba;
  if (!annotate_pixels(jpeg, trail, cursor, display_x, display_y, display_width, rgba)) return std::nullopt;
  auto encoded = image::encode_jpeg(rgba.view(), kJpegQuality);
  if (!encoded) {
    log().warn("JPEG encode failed: {}", encoded.error());
    return std::nullopt;
  }
  log().debug("Encoded annotated JPEG: {}B", encoded->size());
  return std::move(*encoded);
}

}  // namespace context::cursor_annotation
