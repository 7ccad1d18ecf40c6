#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/mic_capture.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using audio::AudioFrame;
using audio::sample_duration;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrameLen = 512;

// The accumulator and frame channel of one capture, with a receiver that collects what is sent.
class Reblocker {
 public:
  // Chunks of the running counter 0, 1, 2, ... so dropped or repeated samples show.
  void feed(std::size_t count, Clock::time_point captured_at) {
    std::vector<std::int16_t> chunk;
    for (std::size_t k = 0; k < count; ++k) chunk.push_back(static_cast<std::int16_t>(next_value_++));
    audio::MicCapture::handle_samples(chunk, captured_at, kFrameLen, accumulator_, sender_);
  }

  std::vector<AudioFrame> published() {
    std::vector<AudioFrame> frames;
    for (;;) {
      auto item = receiver_.try_receive();
      auto* frame = std::get_if<AudioFrame>(&item);
      if (frame == nullptr) break;
      frames.push_back(std::move(*frame));
    }
    return frames;
  }

  audio::Guarded<audio::SampleAccumulator> accumulator_;

 private:
  core::BroadcastSender<AudioFrame> sender_{audio::kFrameChannelCapacity};
  core::BroadcastReceiver<AudioFrame> receiver_ = sender_.subscribe();
  int next_value_ = 0;
};

TEST(MicReblock, FramesAreSpacedBySampleCountAndRemaindersWait) {
  Reblocker mic;
  const Clock::time_point t0 = Clock::now();
  // 300-sample chunks stamped where the sample count puts them, give or take a little jitter.
  const std::chrono::microseconds jitter[] = {0us, 900us, -700us, 300us, -1200us, 0us, 500us};
  std::size_t fed = 0;
  for (auto wobble : jitter) {
    mic.feed(300, t0 + sample_duration(fed) + wobble);
    fed += 300;
  }
  const auto frames = mic.published();
  ASSERT_EQ(frames.size(), fed / kFrameLen);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(frames[i].samples.size(), kFrameLen);
    EXPECT_EQ(frames[i].samples.front(), static_cast<std::int16_t>(i * kFrameLen));
    EXPECT_EQ(frames[i].captured_at, t0 + static_cast<int>(i) * 32ms);
  }
  std::lock_guard lock(mic.accumulator_.mutex);
  EXPECT_EQ(mic.accumulator_.value.buffer.size(), fed % kFrameLen);
}

TEST(MicReblock, ClockJumpsBeyondTwoFramesReanchor) {
  struct Case {
    std::string name;
    Clock::duration jump;  // how far the second chunk's stamp is off the sample count
    bool reanchors;
    std::string warning;
  };
  const Case cases[] = {
      {"70 ms late", 70ms, true, "warning Microphone clock discontinuity: 70ms"},
      {"70 ms early", -70ms, true, "warning Microphone clock discontinuity: 70ms"},
      {"60 ms late is absorbed", 60ms, false, ""},
      {"exactly two frames is absorbed", 64ms, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tavro_test::LogCapture log(core::log::target::audio);
    Reblocker mic;
    const Clock::time_point t0 = Clock::now();
    mic.feed(300, t0);
    const Clock::time_point second = t0 + sample_duration(300) + c.jump;
    mic.feed(300, second);
    mic.feed(300, second + sample_duration(300));
    const auto frames = mic.published();
    ASSERT_EQ(frames.size(), 1u);
    if (c.reanchors) {
      // The first 300 samples were dropped; the frame starts with the second chunk, at its stamp.
      EXPECT_EQ(frames[0].captured_at, second);
      EXPECT_EQ(frames[0].samples.front(), 300);
      EXPECT_THAT(log.lines(), ::testing::Contains(c.warning));
    } else {
      EXPECT_EQ(frames[0].captured_at, t0);
      EXPECT_EQ(frames[0].samples.front(), 0);
      EXPECT_THAT(log.lines(), ::testing::Not(::testing::Contains(::testing::HasSubstr("discontinuity"))));
    }
  }
}

TEST(MicReblock, BufferInstantIsNowLessTheDeviceLatency) {
  const Clock::time_point now = Clock::now();
  struct Case {
    std::string name;
    Clock::time_point captured;
    Clock::time_point delivered;
    Clock::time_point expected;
  };
  const Case cases[] = {
      {"20 ms latency", now - 25ms, now - 5ms, now - 20ms},
      {"capture stamped after the callback", now, now - 5ms, now},
      {"latency reaching before the clock's start", Clock::time_point{}, now + 1h, now},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(audio::buffer_capture_instant(now, {c.captured, c.delivered}), c.expected);
  }
}

}  // namespace
