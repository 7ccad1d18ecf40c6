#pragma once
// Draws the pointer's trail, its clicks and where it was onto a frame.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "context/capture/capture_session.h"
#include "context/image/pixels.h"

namespace context::cursor_annotation {

// Nothing when the JPEG cannot be decoded or the result encoded; callers keep the JPEG as it was.
// A display width of 0 means "unknown": the main display's pixel width decides the scale.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> annotate_with_cursor_trail(
    std::span<const std::uint8_t> jpeg, std::span<const capture_session::CursorPoint> trail,
    const capture_session::CursorPoint& cursor, double display_x, double display_y, double display_width);
// The same, up to the drawn pixels, into `rgba` (its buffer reused): for a caller that shrinks
// the picture next, the full-size JPEG in between would only cost an encode, a decode and a
// generation of JPEG loss. False when the JPEG cannot be decoded.
[[nodiscard]] bool annotate_pixels(std::span<const std::uint8_t> jpeg, std::span<const capture_session::CursorPoint> trail,
                                   const capture_session::CursorPoint& cursor, double display_x, double display_y,
                                   double display_width, image::Image& rgba);

// Image pixels per global point for an image `image_width` pixels wide. Without a display width
// (0) the main display's pixel width stands in (0 when that is unknown too): a frame that is
// clearly wider than the main display is taken for a high-density grab of it.
[[nodiscard]] double annotation_scale(int image_width, double display_width, std::uint32_t main_display_pixels);

// What annotate_with_cursor_trail draws between decoding and encoding, onto an RGBA image:
// the trail, the click rings, the marker and the crosshair, in that order.
void draw_cursor_trail(image::Image& rgba, std::span<const capture_session::CursorPoint> trail,
                       const capture_session::CursorPoint& cursor, double display_x, double display_y, double scale);

// A ring two pixels wide, drawn over what is there.
void draw_circle(image::Image& rgba, int cx, int cy, int radius, std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace context::cursor_annotation
