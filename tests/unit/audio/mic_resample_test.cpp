#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/mic_resample.h"

namespace {

using audio::ResampleState;
using Samples = std::vector<std::int16_t>;

TEST(MicResample, ProcessTable) {
  struct Case {
    std::string name;
    ResampleState state;
    Samples input;
    Samples expected;
    double position_after;
    double last_after;
  };
  const Case cases[] = {
      {"16 kHz mono passes through unchanged", ResampleState::for_device(16'000, 1), {5, -7, 32767, -32768},
       {5, -7, 32767, -32768}, 0.0, -32768.0},
      {"channels are averaged and a trailing partial frame is ignored", ResampleState::for_device(16'000, 2),
       {10, 20, -5, -6, 99}, {15, -5}, 0.0, -5.5},
      {"a buffer shorter than the channel count changes nothing", {3.0, 0.5, 9.0, 2}, {100}, {}, 0.5, 9.0},
      {"a carried fractional position below 1 blends the last sample with the first",
       {2.75625, 0.25, 100.0, 1}, {200, 300, 400, 500}, {125, 500}, 1.7625, 500.0},
      {"upsampled values are truncated toward zero", ResampleState::for_device(8'000, 1), {0, 0, -3},
       {0, 0, 0, -1, -3, -3}, 0.0, -3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResampleState state = c.state;
    EXPECT_EQ(state.process(c.input), c.expected);
    EXPECT_NEAR(state.position, c.position_after, 1e-9);
    EXPECT_DOUBLE_EQ(state.last_sample, c.last_after);
  }
}

TEST(MicResample, FortyEightKilohertzStereoDecimatesByThree) {
  // 768 stereo frames whose channels average to 1, 2, 3, ...
  Samples input;
  for (int frame = 0; frame < 768; ++frame) {
    input.push_back(static_cast<std::int16_t>(frame));
    input.push_back(static_cast<std::int16_t>(frame + 2));
  }
  ASSERT_EQ(input.size(), 1536u);
  ResampleState state = ResampleState::for_device(48'000, 2);
  const Samples out = state.process(input);
  ASSERT_EQ(out.size(), 256u);
  for (std::size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k], static_cast<std::int16_t>(3 * k + 1)) << k;
  EXPECT_DOUBLE_EQ(state.position, 0.0);
}

// A rising ramp cut into device buffers of various sizes at 44.1 kHz: the output must rise by
// about one step each time. A gap at a buffer boundary shows as a double step, a duplicate as no
// rise; the carried blend may be off by at most one input sample.
TEST(MicResample, FortyFourKilohertzCarriesPositionAcrossBuffers) {
  constexpr int kFrames = 4000;  // 4000 / 2.75625 = 1451.25, so 1452 outputs in any cut
  const std::vector<std::size_t> cuts[] = {{kFrames}, {441, 441, 441}, {1, 2, 3, 5, 7, 11, 13}, {100}};
  for (const auto& cut : cuts) {
    SCOPED_TRACE(::testing::PrintToString(cut));
    ResampleState state = ResampleState::for_device(44'100, 1);
    Samples out;
    int next = 0;
    for (std::size_t i = 0; next < kFrames; ++i) {
      const std::size_t size = std::min<std::size_t>(cut[i % cut.size()], kFrames - next);
      Samples buffer;
      for (std::size_t k = 0; k < size; ++k) buffer.push_back(static_cast<std::int16_t>(next++));
      const Samples part = state.process(buffer);
      out.insert(out.end(), part.begin(), part.end());
    }
    ASSERT_EQ(out.size(), 1452u);
    for (std::size_t k = 1; k < out.size(); ++k) {
      const int rise = out[k] - out[k - 1];
      EXPECT_GE(rise, 1) << "output " << k;
      EXPECT_LE(rise, 4) << "output " << k;
    }
  }
}

// The device callback reuses its buffers: whatever they held before must not leak into the
// next result, including when the next buffer yields nothing.
TEST(MicResample, ReusedOutputBuffersHoldOnlyTheNewResult) {
  const Samples stale(700, 1234);
  const std::vector<Samples> inputs = {{10, 20, -5, -6, 7, 9}, {100}, {}};
  for (const auto& input : inputs) {
    SCOPED_TRACE(::testing::PrintToString(input));
    ResampleState fresh = ResampleState::for_device(16'000, 2);
    ResampleState reused = fresh;
    Samples out = stale;
    reused.process(input, out);
    EXPECT_EQ(out, fresh.process(input));
    EXPECT_EQ(reused.position, fresh.position);
    EXPECT_EQ(reused.last_sample, fresh.last_sample);
  }
  Samples converted = stale;
  audio::float_to_i16(std::vector<float>{0.5f}, converted);
  EXPECT_EQ(converted, Samples{16383});
  audio::float_to_i16({}, converted);
  EXPECT_TRUE(converted.empty());
}

TEST(MicResample, FloatSamplesSaturate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> input = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -2.0f, 0.99999f, nan};
  const Samples expected = {0, 16383, -16383, 32767, -32767, 32767, -32767, 32766, 0};
  EXPECT_EQ(audio::float_to_i16(input), expected);
  EXPECT_TRUE(audio::float_to_i16({}).empty());
}

}  // namespace
