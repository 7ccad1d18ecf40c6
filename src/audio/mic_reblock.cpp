// Re-blocking resampled samples into frames on a timeline that follows the sample count.
#include <exception>

#include "audio/mic_capture.h"
#include "core/log.h"

namespace audio {

namespace {

using Clock = std::chrono::steady_clock;

void append_and_publish(SampleAccumulator& acc, std::span<const std::int16_t> samples, Clock::time_point captured_at,
                        std::size_t frame_len, core::BroadcastSender<AudioFrame>& frames) {
  if (!acc.start) {
    acc.start = captured_at;
  } else {
    const Clock::time_point expected = *acc.start + sample_duration(acc.buffer.size());
    const Clock::duration difference = captured_at > expected ? captured_at - expected : expected - captured_at;
    if (difference > sample_duration(2 * frame_len)) {
      core::log::logger(core::log::target::audio)
          .warn("Microphone clock discontinuity: {}ms",
                std::chrono::duration_cast<std::chrono::milliseconds>(difference).count());
      acc.buffer.clear();
      acc.start = captured_at;
    }
  }
  acc.buffer.insert(acc.buffer.end(), samples.begin(), samples.end());

  std::size_t published = 0;
  while (acc.buffer.size() - published >= frame_len) {
    const auto first = acc.buffer.begin() + static_cast<std::ptrdiff_t>(published);
    AudioFrame frame{std::vector<std::int16_t>(first, first + static_cast<std::ptrdiff_t>(frame_len)), *acc.start};
    published += frame_len;
    *acc.start += sample_duration(frame_len);
    frames.send(std::move(frame));  // nobody listening is fine
  }
  acc.buffer.erase(acc.buffer.begin(), acc.buffer.begin() + static_cast<std::ptrdiff_t>(published));
}

}  // namespace

void MicCapture::handle_samples(std::span<const std::int16_t> samples, Clock::time_point captured_at,
                                std::size_t frame_len, Guarded<SampleAccumulator>& accumulator,
                                core::BroadcastSender<AudioFrame>& frames) {
  std::lock_guard lock(accumulator.mutex);
  if (accumulator.poisoned) {
    core::log::logger(core::log::target::audio).warn("mic: accumulator lock poisoned, dropping samples");
    return;
  }
  if (samples.empty() || frame_len == 0) return;
  try {
    append_and_publish(accumulator.value, samples, captured_at, frame_len, frames);
  } catch (const std::exception&) {
    accumulator.poisoned = true;
  }
}

Clock::time_point buffer_capture_instant(Clock::time_point now, const platform::InputTimestamps& times) {
  const Clock::duration latency = times.delivered - times.captured;
  if (latency < Clock::duration::zero() || latency > now.time_since_epoch()) return now;
  return now - latency;
}

}  // namespace audio
