#pragma once
// The recording of one turn: a frame every 500 ms with exact timing, the pointer 30 times a
// second with its clicks, and what the user was working in every 500 ms. One session lives in
// the application and is reused for every turn.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "context/accessibility/accessibility.h"
#include "context/background/captured_frame.h"
#include "context/capture/screenshot.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "platform/pointer.h"

namespace context::capture_session {

using Clock = std::chrono::steady_clock;

enum class CursorEventType { Move = 0, Click = 1 };

struct CursorPoint {
  double x = 0, y = 0;  // global display coordinates
  std::uint64_t timestamp_ms = 0;
  CursorEventType event_type = CursorEventType::Move;
  bool operator==(const CursorPoint&) const = default;
};

// Milliseconds from the turn start: asked for, acquisition began, acquisition ended, handed in.
struct FrameTiming {
  std::uint64_t requested_ms = 0;
  std::uint64_t acquisition_start_ms = 0;
  std::uint64_t acquired_ms = 0;
  std::uint64_t delivered_ms = 0;
  bool operator==(const FrameTiming&) const = default;

  // Nothing unless turn start ≤ requested ≤ acquisition start ≤ acquisition end ≤ delivered.
  [[nodiscard]] static std::optional<FrameTiming> from_capture(Clock::time_point turn_start,
                                                               Clock::time_point requested,
                                                               const screenshot::DisplayCapture& capture,
                                                               Clock::time_point delivered);
};

struct SessionFrame {
  std::vector<std::uint8_t> jpeg;
  std::uint64_t timestamp_ms = 0;  // the acquisition end
  screenshot::Bounds bounds;       // of the captured display, to map cursor points into pixels
};

struct SourceSample {
  std::optional<std::string> app_name;
  std::optional<std::string> window_title;
  std::optional<std::string> document_url;
  std::uint64_t timestamp_ms = 0;
};

struct CaptureSessionData {
  std::vector<FrameTiming> timings;  // parallel to frames
  std::vector<SessionFrame> frames;
  std::vector<CursorPoint> cursor_points;
  std::vector<SourceSample> sources;
  std::vector<background::CapturedFrame> pre_activation_frames;
  // The turn's replay folder once the orchestration loop saved the capture there; the session
  // itself leaves it empty.
  std::optional<std::string> replay_dir;
  std::uint64_t duration_ms = 0;
  std::chrono::system_clock::time_point wall_clock_start{};

  // The last source sample as a snapshot dated at its moment; an empty snapshot at the epoch
  // without samples.
  [[nodiscard]] accessibility::ContextSnapshot recording_context() const;
};

[[nodiscard]] core::Json to_json(const CursorPoint& point);
[[nodiscard]] core::Json to_json(const FrameTiming& timing);

// Where a session gets its frames, snapshots and pointer samples; the real screen by default.
// Tests replace single members.
struct SessionSources {
  std::function<boost::asio::awaitable<core::Result<screenshot::DisplayCapture>>(core::Runtime&, double quality)>
      capture_frame = [](core::Runtime& runtime, double quality) {
        return screenshot::capture_display_jpeg_fast_with_metadata(runtime, quality);
      };
  std::function<core::Result<accessibility::ContextSnapshot>()> snapshot = [] {
    return accessibility::safe_snapshot(accessibility::gather_storyboard_snapshot);
  };
  // Opened on the cursor thread: Xlib connections belong to one thread.
  std::function<std::unique_ptr<platform::PointerProbe>()> open_pointer = platform::open_pointer_probe;
  // Two frames a second; tests shorten it to reach the frame cap quickly.
  Clock::duration frame_period = std::chrono::milliseconds(500);
};

inline constexpr std::size_t kMaxFrames = 500;

class CaptureSession {
 public:
  explicit CaptureSession(core::Runtime& runtime, SessionSources sources = {});
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  // Begins recording a turn that started at `turn_start`; `paused` (shared with the sleep/wake
  // listener) makes every worker skip its samples while set.
  void start_at(std::vector<background::CapturedFrame> pre_activation_frames,
                std::shared_ptr<std::atomic<bool>> paused, Clock::time_point turn_start);
  // If recording: stops and parks the data until stop() takes it.
  void finish_recording();
  // The parked data if any; otherwise stops recording now and returns what was gathered.
  [[nodiscard]] CaptureSessionData stop();
  // True while recording and while parked data waits.
  [[nodiscard]] bool is_active() const;

  struct Shared;

 private:
  CaptureSessionData stop_recording();

  core::Runtime& runtime_;
  SessionSources sources_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace context::capture_session
