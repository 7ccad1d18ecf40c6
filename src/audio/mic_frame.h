#pragma once
// What the microphone publishes: fixed-size frames of 16 kHz mono 16-bit samples, each stamped
// with the steady-clock instant of its first sample.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio {

inline constexpr std::uint32_t kTargetSampleRate = 16'000;

struct AudioFrame {
  std::vector<std::int16_t> samples;
  std::chrono::steady_clock::time_point captured_at;
};

// The duration of `samples` samples at 16 kHz. One sample is exactly 62,500 ns, so frame
// instants computed from sample counts never drift by rounding.
[[nodiscard]] constexpr std::chrono::nanoseconds sample_duration(std::size_t samples) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(samples) * (1'000'000'000 / kTargetSampleRate));
}

}  // namespace audio
