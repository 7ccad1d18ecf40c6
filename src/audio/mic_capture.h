#pragma once
// The microphone as a stream of 16 kHz frames. A `mic-capture` thread opens the default input
// device, converts, down-mixes and resamples each device buffer, re-blocks the result into
// frames of `frame_len` samples and publishes them on a broadcast channel. Capture runs until
// the handle is dropped (or stopped) or the device fails.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/mic_frame.h"
#include "core/broadcast.h"
#include "core/result.h"
#include "platform/audio_input.h"

namespace audio {

inline constexpr std::size_t kFrameChannelCapacity = 256;

// What the user is told when a running microphone fails.
inline constexpr std::string_view kMicRuntimeFailureMessage =
    "The microphone disconnected or stopped. Reconnect your input device and restart Tavro Lite.";

// Resampled samples not yet published (always fewer than a frame between device buffers), and
// the instant of the first of them.
struct SampleAccumulator {
  std::vector<std::int16_t> buffer;
  std::optional<std::chrono::steady_clock::time_point> start;
};

// A value behind its own mutex. C++ locks do not poison; `poisoned` stands in: it is set when an
// update threw half-way (out of memory), so the value may be inconsistent and later users drop
// their work rather than build on it.
template <typename T>
struct Guarded {
  std::mutex mutex;
  T value{};
  bool poisoned = false;
};

// How much audio one device buffer gathers while nobody listens (MicHandle::set_listening):
// the audio threads then wake a few times a second instead of a few hundred.
inline constexpr std::chrono::milliseconds kIdleDeviceBuffer{1'000};

struct MicOptions {
  // How long start() waits for the device to come up.
  std::chrono::milliseconds start_timeout{10'000};
  // Called once, on the audio system's thread, when the stream fails after it was running, with
  // kMicRuntimeFailureMessage. Capture is over then; it is not restarted.
  std::function<void(const std::string& message)> on_runtime_failure;
};

namespace detail {
struct CaptureShared;
}

// Owning it keeps capture alive; dropping it stops capture without waiting for the thread.
class MicHandle {
 public:
  MicHandle(MicHandle&& other) noexcept = default;
  MicHandle& operator=(MicHandle&& other) noexcept;
  ~MicHandle();
  MicHandle(const MicHandle&) = delete;
  MicHandle& operator=(const MicHandle&) = delete;

  // The sending end of the frame channel: subscribe() to it for a receiver that sees the frames
  // sent from then on. The channel closes once the handle is gone and the capture thread ended.
  [[nodiscard]] const core::BroadcastSender<AudioFrame>& frames() const;

  // False once a stop was asked for or the stream failed.
  [[nodiscard]] bool running() const;
  // True once a running stream failed (the moment on_runtime_failure was called).
  [[nodiscard]] bool runtime_failed() const;

  // Capture starts listening: the device's own short buffers, so frames follow the sound within
  // a few tens of milliseconds. Not listening, the stream is reopened with buffers of
  // kIdleDeviceBuffer; frames keep coming, in bursts, with the same true capture instants.
  // Either switch loses the audio the old stream still held (up to one buffer), and the frames
  // after it start a new timeline at the new stream's first instant. Returns at once; the
  // capture thread reopens the stream. A stream that cannot be reopened is a failure of the
  // running microphone (on_runtime_failure).
  void set_listening(bool listening);

  // What dropping the handle does, without dropping it: asks the thread to release the device.
  // Idempotent.
  void stop();
  // True once the capture thread has released the device and ended, waiting at most `timeout`.
  [[nodiscard]] bool wait_stopped(std::chrono::milliseconds timeout) const;

 private:
  friend class MicCapture;
  explicit MicHandle(std::shared_ptr<detail::CaptureShared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<detail::CaptureShared> shared_;
  bool stop_requested_ = false;
};

class MicCapture {
 public:
  // Starts the `mic-capture` thread and waits until it reports that the device runs, or fails,
  // or options.start_timeout passes. The error is a message for the user.
  [[nodiscard]] static core::Result<MicHandle> start(std::shared_ptr<platform::AudioInput> input,
                                                     std::size_t frame_len, MicOptions options = {});

  // Appends resampled samples and publishes every complete frame. Frame instants follow the
  // sample count from the first buffer's instant; when a buffer's instant differs from where
  // the count puts it by more than two frames, the device clock and the count disagree: the
  // unpublished samples are dropped and the timeline restarts at the new instant.
  static void handle_samples(std::span<const std::int16_t> samples, std::chrono::steady_clock::time_point captured_at,
                             std::size_t frame_len, Guarded<SampleAccumulator>& accumulator,
                             core::BroadcastSender<AudioFrame>& frames);
};

// The instant of a device buffer's first sample: `now` less the device's latency (callback time
// minus capture time), or `now` itself when that latency is negative or reaches back before the
// clock's start.
[[nodiscard]] std::chrono::steady_clock::time_point buffer_capture_instant(std::chrono::steady_clock::time_point now,
                                                                           const platform::InputTimestamps& times);

}  // namespace audio
