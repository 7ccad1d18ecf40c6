#pragma once
// The rolling memory of the screen: every 2 s a capture of the main display, its text read by
// the OCR program when the picture changed, the last 15 frames (half a minute) kept for the next
// turn and the texts queued for the knowledge extraction loop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "context/background/captured_frame.h"
#include "core/result.h"
#include "core/runtime.h"

namespace context::background {

using namespace std::chrono_literals;

inline constexpr std::chrono::seconds kCapturePeriod = 2s;
inline constexpr std::chrono::seconds kBufferSpan = 30s;
inline constexpr std::size_t kMaxFrames = 15;
inline constexpr std::size_t kMaxOcrEntries = 100;

// The text of one frame that had any, for the knowledge extraction loop.
struct OcrEntry {
  std::string text;
  std::chrono::system_clock::time_point timestamp{};  // as in its frame
};

// Tells a changed frame from the last one by at most 3 KiB of its JPEG: a JPEG of up to 3072
// bytes is hashed whole (with its length); a longer one by three 1024-byte slices, each with its
// length in front: the first, the one starting 512 bytes before the middle, and the last.
[[nodiscard]] std::uint64_t change_hash(std::span<const std::uint8_t> jpeg);

using PauseFlag = std::shared_ptr<std::atomic<bool>>;

using DisplayCapture = std::function<boost::asio::awaitable<core::Result<std::vector<std::uint8_t>>>(core::Runtime&)>;

// The main display captured in-process, reusing the last JPEG while the pixels stay the same
// (each returned function keeps its own last frame). The loop's capture unless replaced.
[[nodiscard]] DisplayCapture main_display_capture();

// Where the loop gets its frames, its OCR and its start signal; the real ones by default.
// Tests and the benchmark replace single members.
struct BackgroundSources {
  // The main display as JPEG; unset: main_display_capture().
  DisplayCapture capture{};
  std::function<boost::asio::awaitable<core::Result<std::filesystem::path>>()> ensure_ocr{};
  std::function<boost::asio::awaitable<core::Result<std::string>>(core::Runtime&, std::filesystem::path image)>
      recognize{};
  // Capture starts once this holds (first-run setup done); asked every onboarding_poll.
  std::function<bool()> onboarding_complete = [] { return true; };
  std::chrono::steady_clock::duration period = kCapturePeriod;
  std::chrono::steady_clock::duration onboarding_poll = 500ms;
};

class BackgroundCapture {
 public:
  explicit BackgroundCapture(core::Runtime& runtime, BackgroundSources sources = {});
  BackgroundCapture(const BackgroundCapture&) = delete;
  BackgroundCapture& operator=(const BackgroundCapture&) = delete;

  // Nothing when the loop runs already; otherwise marks it running and returns the loop for the
  // caller to spawn. Ticks are skipped while `paused` (shared with the sleep/wake listener) is set.
  [[nodiscard]] std::optional<boost::asio::awaitable<void>> start(PauseFlag paused);
  // The loop ends at its next tick (or onboarding check).
  void stop();

  // The kept frames, oldest first.
  [[nodiscard]] std::vector<CapturedFrame> snapshot_frames() const;
  // Takes every queued text, oldest first.
  [[nodiscard]] std::vector<OcrEntry> drain_ocr_queue();
  // Ticks that fell due while the previous one was still capturing or reading, and so were
  // left out, since the loop started.
  [[nodiscard]] std::uint64_t skipped_ticks() const;

  struct Shared {
    std::atomic<bool> running{false};
    std::atomic<std::uint64_t> skipped_ticks{0};
    mutable std::mutex ring_mutex;
    std::deque<CapturedFrame> ring;
    std::mutex queue_mutex;
    std::deque<OcrEntry> queue;
  };

 private:
  core::Runtime& runtime_;
  BackgroundSources sources_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace context::background
