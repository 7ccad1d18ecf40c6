#include "audio/mic_capture.h"

#include <condition_variable>
#include <exception>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <pthread.h>

#include "audio/mic_resample.h"
#include "core/log.h"

namespace audio {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

spdlog::logger& mic_log() { return core::log::logger(core::log::target::audio); }

// The one answer the capture thread owes start(): the first report wins, later ones (a failure
// noticed twice) are dropped, as is any report nobody waits for any more.
class StartupReport {
 public:
  void send(core::Status status) {
    std::lock_guard lock(mutex_);
    if (answer_) return;
    answer_ = std::move(status);
    changed_.notify_all();
  }

  // The capture thread ended: a waiter with no answer stops waiting.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  // The answer, or why there is none.
  core::Result<core::Status> wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return answer_.has_value() || closed_; })) {
      return core::fail("timed out waiting for the input device");
    }
    if (!answer_) return core::fail("the capture thread ended without an answer");
    return *answer_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<core::Status> answer_;
  bool closed_ = false;
};

}  // namespace

namespace detail {

// Everything the handle, the capture thread and the device callbacks share.
struct CaptureShared {
  explicit CaptureShared(std::size_t frame_len) : frame_len(frame_len) {}

  const std::size_t frame_len;
  core::BroadcastSender<AudioFrame> frames{kFrameChannelCapacity};
  std::atomic<bool> running{true};
  // Set once the device was told to play: separates start-up failures from failures of a
  // running stream.
  std::atomic<bool> started{false};
  std::atomic<bool> runtime_failed{false};
  // Taken one after the other by the data callback, never together.
  Guarded<ResampleState> resampler;
  Guarded<SampleAccumulator> accumulator;
  StartupReport startup;

  // Wakes the capture thread: a stop, a failed stream or a change of listening.
  std::mutex control_mutex;
  std::condition_variable control_cv;
  bool listening = true;

  void wake() {
    std::lock_guard lock(control_mutex);
    control_cv.notify_all();
  }

  std::mutex stopped_mutex;
  std::condition_variable stopped_cv;
  bool stopped = false;
};

}  // namespace detail

namespace {

using detail::CaptureShared;

// The data callback's working buffers, kept from one device buffer to the next so that the
// callback does not allocate once they have grown to the device's buffer size. The audio system
// runs a stream's data callback on one thread, one buffer at a time, so they need no lock.
struct CallbackBuffers {
  std::vector<std::int16_t> converted;
  std::vector<std::int16_t> resampled;
};

void to_i16(const platform::InputSamples& samples, std::vector<std::int16_t>& out) {
  std::visit(
      [&](auto span) {
        if constexpr (std::is_same_v<typename decltype(span)::element_type, const float>) {
          float_to_i16(span, out);
        } else {
          out.assign(span.begin(), span.end());
        }
      },
      samples);
}

// On the audio system's thread, once per device buffer: no I/O, no waiting beyond two short locks.
void on_device_buffer(CaptureShared& shared, CallbackBuffers& buffers, const platform::InputSamples& samples,
                      const platform::InputTimestamps& times) {
  const Clock::time_point captured_at = buffer_capture_instant(Clock::now(), times);
  if (!shared.running.load()) return;
  try {
    to_i16(samples, buffers.converted);
    {
      std::lock_guard lock(shared.resampler.mutex);
      if (shared.resampler.poisoned) {
        mic_log().warn("mic: resampler lock poisoned, dropping frame");
        return;
      }
      try {
        shared.resampler.value.process(buffers.converted, buffers.resampled);
      } catch (const std::exception&) {
        shared.resampler.poisoned = true;
        return;
      }
    }
    MicCapture::handle_samples(buffers.resampled, captured_at, shared.frame_len, shared.accumulator, shared.frames);
  } catch (const std::exception&) {
    // Out of memory while converting: this buffer is lost, the next one may fare better.
  }
}

void on_stream_error(CaptureShared& shared, std::string_view error,
                     const std::function<void(const std::string&)>& on_runtime_failure) {
  mic_log().error("Audio stream error: {}", error);
  shared.running.store(false);
  shared.wake();
  if (!shared.started.load()) {
    shared.startup.send(core::fail(fmt::format("Audio stream failed to start: {}", error)));
    return;
  }
  if (shared.runtime_failed.exchange(true)) return;
  if (on_runtime_failure) on_runtime_failure(std::string(kMicRuntimeFailureMessage));
}

using RuntimeFailure = std::function<void(const std::string&)>;

// A stream of the device's configuration with device buffers of `buffer` (zero: the device's
// choice), feeding the shared state; started. The error is the step that failed.
core::Result<std::unique_ptr<platform::InputStream>> open_stream(platform::InputDevice& device,
                                                                 platform::AudioInputConfig config,
                                                                 std::chrono::milliseconds buffer,
                                                                 const std::shared_ptr<CaptureShared>& shared,
                                                                 const RuntimeFailure& on_runtime_failure) {
  config.buffer = buffer;
  // The callbacks hold the shared state themselves: they live as long as the stream, which the
  // audio system may tear down on its own schedule.
  auto stream = device.build_input_stream(
      config,
      [shared, buffers = CallbackBuffers{}](const platform::InputSamples& samples,
                                            const platform::InputTimestamps& times) mutable {
        on_device_buffer(*shared, buffers, samples, times);
      },
      [shared, on_runtime_failure](std::string_view error) { on_stream_error(*shared, error, on_runtime_failure); });
  if (!stream) return core::fail(fmt::format("Failed to build input stream: {}", stream.error()));
  if (auto played = (*stream)->play(); !played) {
    return core::fail(fmt::format("Failed to start audio stream: {}", played.error()));
  }
  return stream;
}

// A fresh stream starts a fresh timeline: the samples of the old one that did not fill a frame
// would otherwise be stamped as if the new stream continued them.
void restart_timeline(CaptureShared& shared, const platform::AudioInputConfig& config) {
  {
    std::lock_guard lock(shared.resampler.mutex);
    shared.resampler.value = ResampleState::for_device(config.sample_rate, config.channels);
  }
  std::lock_guard lock(shared.accumulator.mutex);
  shared.accumulator.value = SampleAccumulator{};
}

// Keeps the stream open until `running` drops, reopening it with the buffers each listening
// change asks for.
void keep_streaming(platform::InputDevice& device, const platform::AudioInputConfig& config,
                    std::unique_ptr<platform::InputStream> stream, const std::shared_ptr<CaptureShared>& shared,
                    const RuntimeFailure& on_runtime_failure) {
  bool streaming_for_listening = true;
  std::unique_lock lock(shared->control_mutex);
  while (true) {
    shared->control_cv.wait(lock, [&] { return !shared->running.load() || shared->listening != streaming_for_listening; });
    if (!shared->running.load()) break;
    streaming_for_listening = shared->listening;
    lock.unlock();
    // Closed before the new one opens: a device without a sound server takes one stream only.
    stream.reset();
    restart_timeline(*shared, config);
    auto reopened = open_stream(device, config, streaming_for_listening ? std::chrono::milliseconds(0) : kIdleDeviceBuffer,
                                shared, on_runtime_failure);
    if (!reopened) {
      on_stream_error(*shared, reopened.error(), on_runtime_failure);
      return;
    }
    stream = std::move(*reopened);
    mic_log().debug("Microphone stream reopened for {}", streaming_for_listening ? "listening" : "idle");
    lock.lock();
  }
  lock.unlock();
  stream.reset();
}

// Opens the device, reports success and keeps the stream alive until `running` drops. An error
// is a start-up failure, already worded for the user.
core::Status capture(platform::AudioInput& input, const std::shared_ptr<CaptureShared>& shared,
                     const RuntimeFailure& on_runtime_failure) {
  std::unique_ptr<platform::InputDevice> device = input.default_input_device();
  if (!device) return core::fail("No default audio input device found");
  auto name = device->name();
  mic_log().info("Using audio input device: {}", name ? *name : std::string("<unknown>"));

  auto config = device->default_config();
  if (!config) return core::fail(fmt::format("Failed to get default input config: {}", config.error()));
  mic_log().info("Audio capture: native {}Hz, {} ch, {} → resampling to {}Hz mono", config->sample_rate,
                 config->channels, platform::sample_format_name(config->format), kTargetSampleRate);
  if (config->sample_rate == 0 || config->channels == 0) {
    return core::fail("Failed to get default input config: the device reports no sample rate or no channels");
  }

  {
    std::lock_guard lock(shared->resampler.mutex);
    shared->resampler.value = ResampleState::for_device(config->sample_rate, config->channels);
  }
  if (config->format != platform::SampleFormat::Int16 && config->format != platform::SampleFormat::Float32) {
    return core::fail(fmt::format("Unsupported sample format: {}", platform::sample_format_name(config->format)));
  }

  auto stream = open_stream(*device, *config, std::chrono::milliseconds(0), shared, on_runtime_failure);
  if (!stream) return core::fail(stream.error());
  shared->started.store(true);
  if (!shared->running.load()) {
    return core::fail("Microphone stream stopped during startup. Check the input device and retry.");
  }

  shared->startup.send({});
  mic_log().info("Microphone capture started (frame_size={})", shared->frame_len);
  keep_streaming(*device, *config, std::move(*stream), shared, on_runtime_failure);
  mic_log().info("Microphone capture stopped");
  return {};
}

void capture_thread(std::shared_ptr<platform::AudioInput> input, std::shared_ptr<CaptureShared> shared,
                    std::function<void(const std::string&)> on_runtime_failure) {
  pthread_setname_np(pthread_self(), "mic-capture");
  core::Status result;
  try {
    result = capture(*input, shared, on_runtime_failure);
  } catch (const std::exception& e) {
    result = core::fail(fmt::format("Failed to start audio stream: {}", e.what()));
  }
  if (!result) {
    mic_log().error("Mic capture thread failed: {}", result.error());
    shared->startup.send(result);
  }
  shared->startup.close();
  input.reset();
  std::lock_guard lock(shared->stopped_mutex);
  shared->stopped = true;
  shared->stopped_cv.notify_all();
}

}  // namespace

core::Result<MicHandle> MicCapture::start(std::shared_ptr<platform::AudioInput> input, std::size_t frame_len,
                                          MicOptions options) {
  auto shared = std::make_shared<CaptureShared>(frame_len);
  try {
    // Detached: stopping never waits for the device to close; the thread holds what it uses.
    std::thread(capture_thread, std::move(input), shared, std::move(options.on_runtime_failure)).detach();
  } catch (const std::system_error& e) {
    return core::fail(fmt::format("Failed to spawn mic capture thread: {}", e.what()));
  }

  auto answer = shared->startup.wait_for(options.start_timeout);
  if (!answer) {
    // Nobody will own this capture: when the device answers late, the thread must close it
    // again instead of holding the microphone for the rest of the run.
    shared->running.store(false);
    shared->wake();
    return core::fail(fmt::format(
        "Microphone did not start: {}. Check your input device and permissions, then retry.", answer.error()));
  }
  if (!*answer) {
    shared->running.store(false);
    return core::fail(answer->error());
  }
  return MicHandle(std::move(shared));
}

// ---- MicHandle ----

MicHandle& MicHandle::operator=(MicHandle&& other) noexcept {
  if (this != &other) {
    stop();
    shared_ = std::move(other.shared_);
    stop_requested_ = other.stop_requested_;
  }
  return *this;
}

MicHandle::~MicHandle() { stop(); }

const core::BroadcastSender<AudioFrame>& MicHandle::frames() const { return shared_->frames; }

bool MicHandle::running() const { return shared_ && shared_->running.load(); }

bool MicHandle::runtime_failed() const { return shared_ && shared_->runtime_failed.load(); }

void MicHandle::set_listening(bool listening) {
  if (!shared_) return;
  std::lock_guard lock(shared_->control_mutex);
  shared_->listening = listening;
  shared_->control_cv.notify_all();
}

void MicHandle::stop() {
  if (!shared_ || stop_requested_) return;
  stop_requested_ = true;
  shared_->running.store(false);
  shared_->wake();
  mic_log().info("Microphone capture stop requested");
}

bool MicHandle::wait_stopped(std::chrono::milliseconds timeout) const {
  if (!shared_) return true;
  std::unique_lock lock(shared_->stopped_mutex);
  return shared_->stopped_cv.wait_for(lock, timeout, [&] { return shared_->stopped; });
}

}  // namespace audio
