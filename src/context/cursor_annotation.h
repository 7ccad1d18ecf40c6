#pragma once
// Draws the pointer's trail, its clicks and where it was onto a frame.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "context/capture_session.h"
#include "context/image/pixels.h"

namespace context::cursor_annotation {

// Nothing when the JPEG cannot be decoded or the result encoded; callers keep the JPEG as it was.
// A display width of 0 means "unknown": the main display's pixel width decides the scale.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> annotate_with_cursor_trail(
    std::span<const std::uint8_t> jpeg, std::span<const capture_session::CursorPoint> trail,
    const capture_session::CursorPoint& cursor, double display_x, double display_y, double display_width);

// A ring two pixels wide, drawn over what is there.
void draw_circle(image::Image& rgba, int cx, int cy, int radius, std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace context::cursor_annotation
