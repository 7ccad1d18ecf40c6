#pragma once
// Turning whatever the device delivers into 16 kHz mono 16-bit samples: format conversion,
// down-mixing by averaging the channels, and linear-interpolation resampling that carries its
// read position across device buffers.
#include <cstdint>
#include <span>
#include <vector>

namespace audio {

// Float samples clamped to [-1, 1], scaled by 32767 and truncated toward zero; NaN becomes 0.
[[nodiscard]] std::vector<std::int16_t> float_to_i16(std::span<const float> samples);
// The same into `out`, replacing its contents and keeping its capacity.
void float_to_i16(std::span<const float> samples, std::vector<std::int16_t>& out);

struct ResampleState {
  double step = 1.0;         // device rate / 16000: input frames per output sample
  double position = 0.0;     // read position in input frames, relative to the next buffer's start
  double last_sample = 0.0;  // last mono value of the previous buffer
  std::uint16_t channels = 1;

  [[nodiscard]] static ResampleState for_device(std::uint32_t sample_rate, std::uint16_t channels);

  // Interleaved device samples in, 16 kHz mono out. A buffer with fewer samples than channels
  // yields nothing and leaves the state as it was; a trailing partial frame is ignored.
  [[nodiscard]] std::vector<std::int16_t> process(std::span<const std::int16_t> input);
  // The same into `out`, replacing its contents and keeping its capacity: the device callback
  // reuses one buffer instead of allocating per device buffer.
  void process(std::span<const std::int16_t> input, std::vector<std::int16_t>& out);
};

}  // namespace audio
