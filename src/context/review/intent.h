#pragma once
// From the frames the selection review chose to the focus screenshots of a storyboard.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "context/capture/capture_session.h"
#include "context/trails/frame_trails.h"

namespace context::intent {

// A frame the review chose, with the spoken words of its issue and their time span.
struct Anchor {
  std::optional<std::size_t> frame_index;
  std::string phrase;
  std::optional<std::string> source;  // where the frame was taken
  std::uint64_t start = 0;            // ms, start of the first spoken word
  std::uint64_t end = 0;              // ms, end of its last
  bool operator==(const Anchor&) const = default;
};

struct FocusCluster {
  std::optional<std::size_t> frame_index;
  std::string phrase;
  std::optional<std::string> source;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const FocusCluster&) const = default;
};

struct FocusScreenshot {
  std::vector<std::uint8_t> jpeg;
};

struct IntentContext {
  std::vector<FocusCluster> clusters;

  [[nodiscard]] std::vector<FocusScreenshot> focus_screenshots(
      std::span<const capture_session::SessionFrame> frames,
      std::span<const capture_session::CursorPoint> cursor_points) const;
  // The same with the frames' trails already worked out (by the review that chose the scenes):
  // working them out decodes every frame.
  [[nodiscard]] std::vector<FocusScreenshot> focus_screenshots(
      std::span<const capture_session::SessionFrame> frames,
      std::span<const capture_session::CursorPoint> cursor_points, const frame_trails::FrameTrails& trails) const;
};

[[nodiscard]] IntentContext resolve_intent_anchored(std::span<const Anchor> anchors,
                                                    std::span<const capture_session::SessionFrame> frames,
                                                    std::uint64_t offset_ms);

}  // namespace context::intent
