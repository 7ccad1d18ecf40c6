#include "audio/mic_resample.h"

#include <algorithm>
#include <cmath>

#include "audio/mic_frame.h"

namespace audio {

namespace {

std::int16_t truncate_to_i16(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int16_t>(std::trunc(std::clamp(value, -32768.0, 32767.0)));
}

}  // namespace

std::vector<std::int16_t> float_to_i16(std::span<const float> samples) {
  std::vector<std::int16_t> out;
  float_to_i16(samples, out);
  return out;
}

void float_to_i16(std::span<const float> samples, std::vector<std::int16_t>& out) {
  out.clear();
  out.reserve(samples.size());
  for (float sample : samples) {
    double clamped = std::isnan(sample) ? 0.0 : std::clamp(static_cast<double>(sample), -1.0, 1.0);
    out.push_back(truncate_to_i16(clamped * 32767.0));
  }
}

ResampleState ResampleState::for_device(std::uint32_t sample_rate, std::uint16_t channels) {
  ResampleState state;
  state.step = static_cast<double>(sample_rate) / static_cast<double>(kTargetSampleRate);
  state.channels = channels;
  return state;
}

std::vector<std::int16_t> ResampleState::process(std::span<const std::int16_t> input) {
  std::vector<std::int16_t> out;
  process(input, out);
  return out;
}

void ResampleState::process(std::span<const std::int16_t> input, std::vector<std::int16_t>& out) {
  out.clear();
  // A zero channel count or step would divide by zero or never advance.
  if (channels == 0 || !(step > 0.0) || input.size() < channels) return;

  const std::size_t frames = input.size() / channels;
  // Down-mixed on demand rather than into a buffer of its own: decimation reads only some
  // frames, and the device callback should not allocate.
  auto mono = [&](std::size_t f) {
    double sum = 0.0;
    for (std::size_t c = 0; c < channels; ++c) sum += input[f * channels + c];
    return sum / channels;
  };

  out.reserve(static_cast<std::size_t>(static_cast<double>(frames) / step) + 2);
  for (;;) {
    const double whole = std::floor(position);
    if (whole >= static_cast<double>(frames)) break;
    const auto i = static_cast<std::size_t>(whole);
    const double frac = position - whole;
    const double cur = mono(i);
    const double next = i + 1 < frames ? mono(i + 1) : cur;
    const double value = (i == 0 && frac > 0.0) ? last_sample + frac * (cur - last_sample) : cur + frac * (next - cur);
    out.push_back(truncate_to_i16(value));
    position += step;
  }
  position = std::max(0.0, position - static_cast<double>(frames));
  last_sample = mono(frames - 1);
}

}  // namespace audio
