#pragma once
// What is on screen, as JPEG bytes: the fast in-process grab of the monitor under the pointer
// (the per-turn capture session), the whole main display (background capture), a region through
// the command-line tool (the fast path's fallback), and thumbnails.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "context/image/pixels.h"
#include "core/result.h"
#include "core/runtime.h"

namespace context::screenshot {

// Global display coordinates with the origin at the top left of the main display. On X11 a
// point is a pixel.
struct Bounds {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Bounds&) const = default;
};

struct DisplayTarget {
  Bounds bounds;
  std::uint32_t display_id = 0;
};

struct DisplayCapture {
  std::vector<std::uint8_t> jpeg;
  std::chrono::steady_clock::time_point capture_started;   // just before the pixels were asked for
  std::chrono::steady_clock::time_point capture_finished;  // just after they arrived
  Bounds bounds;
};

// The main display's (the primary monitor's) width in pixels; 0 without a display or a monitor.
// Blocking: asks the display server.
[[nodiscard]] std::uint32_t main_display_pixel_width();

// "Selected display is unavailable" when no usable monitor is found.
[[nodiscard]] core::Result<DisplayTarget> active_display_target();

// Blocking: grabs the target, scales its larger side down to `max_px` (never up) and encodes at
// `quality` (0..1).
[[nodiscard]] core::Result<DisplayCapture> capture_target_jpeg_impl(const DisplayTarget& target, std::uint32_t max_px,
                                                                  double quality);

// The fast path's cap on the larger side of a frame.
inline constexpr std::uint32_t kFastMaxPx = 1600;
// A frame this small (or smaller) is blank: a grab of a screen nobody may read comes back as one
// flat colour, which JPEG squeezes into a few hundred bytes.
inline constexpr std::size_t kBlankJpegMaxBytes = 2048;

// The monitor under the pointer, at most 1600 pixels on its larger side; falls back to the
// command-line capture when the grab fails or yields a suspiciously small (blank) JPEG. Callers
// bound it with their own time-out.
[[nodiscard]] boost::asio::awaitable<core::Result<DisplayCapture>> capture_display_jpeg_fast_with_metadata(
    core::Runtime& runtime, double quality);

// The same with the grab-and-encode step replaced (tests reach the blank rule with it).
using FastCapture = std::function<core::Result<DisplayCapture>(const DisplayTarget&, std::uint32_t max_px,
                                                               double quality)>;
[[nodiscard]] boost::asio::awaitable<core::Result<DisplayCapture>> capture_display_jpeg_fast_with_metadata(
    core::Runtime& runtime, double quality, FastCapture fast_capture);

// The whole main display (the primary monitor) at full resolution: grabbed in-process, with the
// command-line tool as the fallback. It takes the command gate itself when it falls back, so a
// caller must not hold a permit around it.
[[nodiscard]] boost::asio::awaitable<core::Result<std::vector<std::uint8_t>>> capture_display_jpeg(
    core::Runtime& runtime);

// What the last capture of the main display saw. The next capture with the same memo reuses
// the JPEG of that one when the pixels have not changed: the same pixels encode to the same
// bytes, so only the encode (most of a frame's cost) is saved. One capture at a time per memo.
struct MainDisplayMemo {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // four bytes a pixel, rows packed, in the grab's order
  int order = -1;                    // the grab's pixel order; -1 before the first capture
  std::vector<std::uint8_t> jpeg;
};

// capture_display_jpeg, remembering the frame in `memo` and reusing its JPEG for unchanged
// pixels. The command-line fallback is never reused nor remembered.
[[nodiscard]] boost::asio::awaitable<core::Result<std::vector<std::uint8_t>>> capture_display_jpeg(
    core::Runtime& runtime, std::shared_ptr<MainDisplayMemo> memo);

// A region through the command-line tool, fitted into max_side × max_side. Takes the command
// gate; the permit stays with the command until it ends, even when the caller stops waiting.
[[nodiscard]] boost::asio::awaitable<core::Result<DisplayCapture>> capture_target_jpeg_cli(core::Runtime& runtime,
                                                                                         Bounds bounds,
                                                                                         std::uint32_t max_side);

// Decodes, fits into max_side × max_side (enlarging as well), re-encodes at quality 75. Nothing
// when the input cannot be decoded or the output cannot be encoded.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> thumbnail_jpeg(std::span<const std::uint8_t> jpeg,
                                                                      std::uint32_t max_side);
// The same from pixels already decoded; `scaled` is scratch space whose buffer is reused.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> thumbnail_jpeg(const image::View& pixels, std::uint32_t max_side,
                                                                      image::Image& scaled);

}  // namespace context::screenshot
