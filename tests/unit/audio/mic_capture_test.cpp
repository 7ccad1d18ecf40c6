#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/mic_capture.h"
#include "support/log_capture.h"
#include "platform/fake/audio_input_fake.h"

namespace {

using namespace std::chrono_literals;
using audio::AudioFrame;
using audio::MicCapture;
using platform::AudioInputConfig;
using platform::FakeAudioInput;
using platform::SampleFormat;
using Clock = std::chrono::steady_clock;
using ::testing::Contains;

constexpr std::size_t kFrameLen = 512;

std::shared_ptr<FakeAudioInput> fake_device(const std::function<void(FakeAudioInput::Script&)>& adjust = {}) {
  FakeAudioInput::Script script;
  if (adjust) adjust(script);
  return std::make_shared<FakeAudioInput>(std::move(script));
}

// The capture thread holds the device until its very end (after its last log line), so once the
// test is the device's only owner the thread is done: nothing leaked, nothing still logging.
bool capture_thread_let_go(const std::shared_ptr<FakeAudioInput>& device) {
  const auto deadline = Clock::now() + 5s;
  while (device.use_count() > 1) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(MicCapture, StartFailuresComeBackAsMessages) {
  struct Case {
    std::string name;
    std::function<void(FakeAudioInput::Script&)> adjust;
    std::string message;
    bool stream_built;
    std::string thread_failure = message;  // what the capture thread logs, when it differs
  };
  const Case cases[] = {
      {"no input device", [](auto& s) { s.has_device = false; }, "No default audio input device found", false},
      {"configuration unreadable", [](auto& s) { s.config = core::fail("device busy"); },
       "Failed to get default input config: device busy", false},
      {"8-bit device", [](auto& s) { s.config = AudioInputConfig{8'000, 1, SampleFormat::UInt8}; },
       "Unsupported sample format: U8", false},
      {"stream cannot be built", [](auto& s) { s.build_error = "no such device"; },
       "Failed to build input stream: no such device", false},
      {"stream cannot be started", [](auto& s) { s.play_error = "device in use"; },
       "Failed to start audio stream: device in use", true},
      // The error callback answers start() first; the thread then finds the stream stopped.
      {"stream fails while starting", [](auto& s) { s.error_while_starting = "device unplugged"; },
       "Audio stream failed to start: device unplugged", true,
       "Microphone stream stopped during startup. Check the input device and retry."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tavro_test::LogCapture log(core::log::target::audio);
    auto device = fake_device(c.adjust);
    std::atomic<bool> runtime_failure_reported{false};
    audio::MicOptions options;
    options.on_runtime_failure = [&](const std::string&) { runtime_failure_reported = true; };

    auto started = MicCapture::start(device, kFrameLen, options);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.message);
    ASSERT_TRUE(capture_thread_let_go(device));
    if (c.stream_built) {
      EXPECT_TRUE(device->wait_until_stream_destroyed(0ms));
    }
    EXPECT_FALSE(runtime_failure_reported);
    EXPECT_THAT(log.lines(), Contains("error Mic capture thread failed: " + c.thread_failure));
  }
}

TEST(MicCapture, StartWaitsForASlowDevice) {
  auto device = fake_device([](auto& s) { s.hold_play = true; });
  auto starting = std::async(std::launch::async, [&] { return MicCapture::start(device, kFrameLen); });
  ASSERT_TRUE(device->wait_until_play_called(5s));
  EXPECT_EQ(starting.wait_for(100ms), std::future_status::timeout);
  device->release_play();
  auto handle = starting.get();
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_TRUE(handle->running());
  handle->stop();
  EXPECT_TRUE(handle->wait_stopped(5s));
  EXPECT_TRUE(device->wait_until_stream_destroyed(0ms));
}

// Nobody owns a capture whose start timed out, so when the device finally comes up the thread
// must close it again rather than hold the microphone for good.
TEST(MicCapture, ADeviceThatNeverAnswersTimesOutAndIsClosedWhenItDoes) {
  auto device = fake_device([](auto& s) { s.hold_play = true; });
  audio::MicOptions options;
  options.start_timeout = 200ms;
  auto started = MicCapture::start(device, kFrameLen, options);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Microphone did not start: timed out waiting for the input device. Check your input device and "
            "permissions, then retry.");
  device->release_play();
  EXPECT_TRUE(device->wait_until_stream_destroyed(5s));
  EXPECT_TRUE(capture_thread_let_go(device));
}

TEST(MicCapture, DeviceBuffersBecomeFramesOnTheSampleTimeline) {
  struct Case {
    std::string name;
    AudioInputConfig config;
    std::size_t buffer_frames;
  };
  const Case cases[] = {
      {"48 kHz stereo float", {48'000, 2, SampleFormat::Float32}, 480},
      {"44.1 kHz mono 16-bit", {44'100, 1, SampleFormat::Int16}, 441},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = fake_device([&](auto& s) { s.config = c.config; });
    auto handle = MicCapture::start(device, kFrameLen);
    ASSERT_TRUE(handle) << handle.error();
    ASSERT_EQ(device->built_config()->format, c.config.format);
    auto receiver = handle->frames().subscribe();

    // One second of a steady level (a quarter of full scale), stamped as a device long running
    // would stamp it: captured on the sample timeline, delivered now.
    const std::size_t samples_per_buffer = c.buffer_frames * c.config.channels;
    const std::vector<float> float_buffer(samples_per_buffer, 0.25f);
    const std::vector<std::int16_t> int_buffer(samples_per_buffer, 8191);
    const auto buffer_duration = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(c.buffer_frames) / c.config.sample_rate));
    const Clock::time_point t0 = Clock::now() - 10s;
    for (std::size_t k = 0; k < c.config.sample_rate / c.buffer_frames; ++k) {
      const platform::InputTimestamps times{t0 + static_cast<int>(k) * buffer_duration, Clock::now()};
      const platform::InputSamples samples =
          c.config.format == SampleFormat::Float32 ? platform::InputSamples(std::span<const float>(float_buffer))
                                                   : platform::InputSamples(std::span<const std::int16_t>(int_buffer));
      ASSERT_TRUE(device->deliver(samples, times));
    }

    std::vector<AudioFrame> frames;
    for (auto item = receiver.try_receive(); std::holds_alternative<AudioFrame>(item); item = receiver.try_receive()) {
      frames.push_back(std::get<AudioFrame>(std::move(item)));
    }
    ASSERT_EQ(frames.size(), 16'000 / kFrameLen);
    EXPECT_GE(frames[0].captured_at, t0);
    EXPECT_LT(frames[0].captured_at, t0 + 64ms);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(frames[i].captured_at - frames[0].captured_at, static_cast<int>(i) * 32ms);
      EXPECT_THAT(frames[i].samples, ::testing::AllOf(::testing::SizeIs(kFrameLen), ::testing::Each(8191)));
    }
    handle->stop();
    EXPECT_TRUE(handle->wait_stopped(5s));
  }
}

TEST(MicCapture, ListeningOrNotReopensTheStreamOnAFreshTimeline) {
  auto device = fake_device();  // 48 kHz stereo float
  auto handle = MicCapture::start(device, kFrameLen);
  ASSERT_TRUE(handle) << handle.error();
  auto built_with = [&](std::chrono::milliseconds buffer) {
    for (auto deadline = Clock::now() + 5s; Clock::now() < deadline; std::this_thread::sleep_for(2ms)) {
      if (auto built = device->built_config(); built && built->buffer == buffer) return true;
    }
    return false;
  };
  EXPECT_TRUE(built_with(0ms)) << "capture starts with the device's own short buffers";
  auto receiver = handle->frames().subscribe();
  auto deliver = [&](float level, std::size_t frames, Clock::time_point captured) {
    const std::vector<float> buffer(frames * 2, level);
    return device->deliver(std::span<const float>(buffer), {captured, Clock::now()});
  };

  handle->set_listening(false);
  ASSERT_TRUE(built_with(audio::kIdleDeviceBuffer));
  const auto t0 = Clock::now() - 10s;
  ASSERT_TRUE(deliver(0.5f, 300, t0));  // 100 samples: less than a frame, left in the accumulator

  // 20 ms later, close enough to pass for the same timeline: only a fresh start keeps the old
  // stream's leftovers out of the new stream's first frame and its instant.
  handle->set_listening(true);
  ASSERT_TRUE(built_with(0ms));
  const auto t1 = t0 + 20ms;
  ASSERT_TRUE(deliver(0.25f, 3 * kFrameLen, t1));
  auto item = receiver.try_receive();
  ASSERT_TRUE(std::holds_alternative<AudioFrame>(item));
  const auto& frame = std::get<AudioFrame>(item);
  EXPECT_GE(frame.captured_at, t1);
  EXPECT_LT(frame.captured_at, t1 + 5ms);
  EXPECT_THAT(frame.samples, ::testing::Each(8191));
  handle->stop();
  EXPECT_TRUE(handle->wait_stopped(5s));
}

TEST(MicCapture, ARunningStreamThatFailsIsReportedOnceAndReleased) {
  tavro_test::LogCapture log(core::log::target::audio);
  auto device = fake_device();
  std::atomic<int> reports{0};
  std::promise<std::string> first_report;
  audio::MicOptions options;
  options.on_runtime_failure = [&](const std::string& message) {
    if (reports++ == 0) first_report.set_value(message);
  };
  auto handle = MicCapture::start(device, kFrameLen, options);
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_FALSE(handle->runtime_failed());

  ASSERT_TRUE(device->fail_stream("device unplugged"));
  (void)device->fail_stream("device unplugged");  // a second report of the same failure, if the stream still lives
  auto reported = first_report.get_future();
  ASSERT_EQ(reported.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(reported.get(), audio::kMicRuntimeFailureMessage);
  EXPECT_TRUE(handle->runtime_failed());
  EXPECT_FALSE(handle->running());
  EXPECT_TRUE(handle->wait_stopped(5s));
  EXPECT_TRUE(device->wait_until_stream_destroyed(0ms));
  EXPECT_EQ(reports, 1);
  EXPECT_THAT(log.lines(), Contains("error Audio stream error: device unplugged"));
  EXPECT_THAT(log.lines(), Contains("info Microphone capture stopped"));
}

TEST(MicCapture, DroppingTheHandleReleasesTheDeviceAndClosesTheChannel) {
  auto device = fake_device();
  auto started = MicCapture::start(device, kFrameLen);
  ASSERT_TRUE(started) << started.error();
  auto receiver = started->frames().subscribe();
  {
    audio::MicHandle handle = std::move(*started);
  }
  EXPECT_TRUE(device->wait_until_stream_destroyed(5s));
  EXPECT_TRUE(std::holds_alternative<core::Closed>(receiver.receive_for(5s)));
  EXPECT_TRUE(capture_thread_let_go(device));
}

}  // namespace
