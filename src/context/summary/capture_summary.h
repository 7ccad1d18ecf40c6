#pragma once
// One recorded turn condensed into screen context for the storyboard: the text of a few
// representative frames and a short account of what the pointer did. OCR runs on at most three
// session frames (first, middle, last) plus the stored text of the last pre-activation frame, so
// the cost per turn stays bounded however long the user spoke.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "context/capture/capture_session.h"

namespace core {
class Runtime;
}

namespace context::capture_summary {

inline constexpr char kBeforeSpeakingLabel[] = "Before speaking";

struct OcrExcerpt {
  std::string label;  // kBeforeSpeakingLabel, or the frame's time as "{ms}ms"
  std::string text;   // shortened with truncate_ocr
  bool operator==(const OcrExcerpt&) const = default;
};

struct FrameText {
  std::uint64_t timestamp_ms = 0;  // 0 for the pre-activation frame
  std::string text;                // everything that was recognised
  bool operator==(const FrameText&) const = default;
};

struct CaptureSessionSummary {
  std::vector<OcrExcerpt> ocr_excerpts;
  std::vector<FrameText> frame_texts;
  std::string cursor_summary;
  std::vector<std::size_t> sampled_frame_indices;        // into the session frames
  std::vector<std::size_t> pre_activation_frame_indices;  // the last one, when it had text
  std::uint64_t duration_ms = 0;
  std::size_t total_frame_count = 0;  // session frames plus pre-activation frames
};

// Reads the chosen frames one after another on `runtime`; an unreadable frame counts as one
// without text, so this never fails. `data` must outlive the returned coroutine.
[[nodiscard]] boost::asio::awaitable<CaptureSessionSummary> summarize(
    core::Runtime& runtime, const capture_session::CaptureSessionData& data);

// The session frames worth reading: the first, the middle one (3 frames or more), the last.
[[nodiscard]] std::vector<std::size_t> representative_frame_indices(std::size_t frame_count);

// The text of one JPEG, empty on any failure. The image goes to OCR through a private file that
// is removed again before this returns.
[[nodiscard]] boost::asio::awaitable<std::string> ocr_session_frame(core::Runtime& runtime,
                                                                    std::span<const std::uint8_t> jpeg);

// A paragraph about the pointer: how far and where it moved, what it clicked near, where it
// rested. Excerpt labels of the form "{ms}ms" tie rests and clicks to the text on screen then;
// empty without points.
[[nodiscard]] std::string summarize_cursor(std::span<const capture_session::CursorPoint> points,
                                           std::uint64_t duration_ms, std::span<const OcrExcerpt> excerpts);

// The share of distinct whitespace-separated words the two texts have in common (Jaccard index,
// case-sensitive); 0 when either has no words.
[[nodiscard]] double text_similarity(std::string_view a, std::string_view b);

// At most `max_chars` characters (code points): whole lines from the start where they fit, else a
// hard cut. Text within the limit comes back unchanged.
[[nodiscard]] std::string truncate_ocr(std::string_view text, std::size_t max_chars);

// One of nine names ("top-left" ... "bottom-right") for a point on a 1920×1080-point screen.
[[nodiscard]] std::string_view describe_screen_region(double x, double y);

// Up to seven trimmed lines of `ocr_text` around the height `y`, assuming the text fills the
// screen from y = 162 to y = 1026 evenly; OCR gives no positions, so this is an estimate.
[[nodiscard]] std::vector<std::string> map_position_to_ocr_lines(std::string_view ocr_text, double y);

}  // namespace context::capture_summary
