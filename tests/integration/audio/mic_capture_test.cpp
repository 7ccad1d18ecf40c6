// The real microphone path: PortAudio through ALSA's "default" device into a private PulseAudio
// whose null sink's monitor is the default source, with espeak-ng speech played into the sink.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "audio/mic_capture.h"
#include "platform/audio_input.h"
#include "platform/process.h"
#include "support/pulse_session.h"

namespace {

using namespace std::chrono_literals;
using audio::AudioFrame;
using Clock = std::chrono::steady_clock;

struct Received {
  Clock::time_point at;
  Clock::time_point captured_at;
  int peak = 0;
};

// Drains a frame receiver on its own thread, as the audio pipeline would, noting when each
// frame arrived.
class FrameCollector {
 public:
  explicit FrameCollector(core::BroadcastReceiver<AudioFrame> receiver)
      : thread_([this, receiver = std::move(receiver)](std::stop_token stop) mutable {
          while (!stop.stop_requested()) {
            auto item = receiver.receive_for(50ms);
            if (auto* frame = std::get_if<AudioFrame>(&item)) {
              std::lock_guard lock(mutex_);
              frames_.push_back({Clock::now(), frame->captured_at, tavro_test::peak(frame->samples)});
            } else if (std::holds_alternative<core::Closed>(item)) {
              return;
            }
          }
        }) {}

  [[nodiscard]] std::vector<Received> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

  bool wait_for_first(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (frames().empty()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<Received> frames_;
  std::jthread thread_;  // last: stopped and joined before the frames go
};

std::unique_ptr<tavro_test::PulseSession> virtual_microphone() {
  tavro_test::PulseSession::Options options;
  options.sink_name = "tavro_mic_test";
  options.monitor_as_microphone = true;
  auto session = tavro_test::PulseSession::start(options);
  EXPECT_TRUE(session) << (session ? "" : session.error());
  return session ? std::move(*session) : nullptr;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavro-mic-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(MicCaptureReal, FramesKeepPaceWithWallTimeAndCarryTheSpeech) {
  auto session = virtual_microphone();
  ASSERT_NE(session, nullptr);
  TempFolder folder;
  const auto speech = folder.path() / "speech.wav";
  platform::ProcessSpec espeak;
  espeak.program = "espeak-ng";
  espeak.args = {"-w", speech.string(), "Please put the chart from the left window next to the notes on the right."};
  espeak.stderr_mode = platform::Output::Capture;
  auto spoken = platform::run_checked(espeak);
  ASSERT_TRUE(spoken) << spoken.error();

  auto mic = audio::MicCapture::start(platform::create_audio_input(), 512);
  ASSERT_TRUE(mic) << mic.error();
  FrameCollector collector(mic->frames().subscribe());
  ASSERT_TRUE(collector.wait_for_first(10s));
  // The sound server settles its buffering in the first moments of a stream.
  std::this_thread::sleep_for(1s);

  const Clock::time_point window_start = Clock::now();
  auto played = session->play_file(speech);
  ASSERT_TRUE(played) << played.error();
  std::this_thread::sleep_for(500ms);
  const Clock::time_point window_end = Clock::now();

  const auto frames = collector.frames();
  std::size_t in_window = 0;
  int loudest = 0;
  for (const auto& frame : frames) {
    // The device's instants are on the steady clock: shortly before the frame arrived.
    EXPECT_LE(frame.captured_at, frame.at);
    EXPECT_LT(frame.at - frame.captured_at, 2s);
    if (frame.at < window_start || frame.at > window_end) continue;
    ++in_window;
    loudest = std::max(loudest, frame.peak);
  }
  const double window_s = std::chrono::duration<double>(window_end - window_start).count();
  const double expected = window_s * 16'000.0 / 512.0;
  EXPECT_NEAR(static_cast<double>(in_window), expected, expected * 0.05) << "over " << window_s << " s";
  EXPECT_GT(loudest, 2'000) << "the speech did not reach the frames";

  mic->stop();
  EXPECT_TRUE(mic->wait_stopped(5s));
}

TEST(MicCaptureReal, RemovingTheMicrophoneWhileRunningIsARuntimeFailure) {
  auto session = virtual_microphone();
  ASSERT_NE(session, nullptr);
  std::promise<std::string> failure;
  std::atomic<int> reports{0};
  audio::MicOptions options;
  options.on_runtime_failure = [&](const std::string& message) {
    if (reports++ == 0) failure.set_value(message);
  };
  auto mic = audio::MicCapture::start(platform::create_audio_input(), 512, options);
  ASSERT_TRUE(mic) << mic.error();
  FrameCollector collector(mic->frames().subscribe());
  ASSERT_TRUE(collector.wait_for_first(10s));

  // The virtual microphone is the null sink's monitor: unloading the sink takes the only source
  // away, so the server has nowhere to move the stream and ends it.
  platform::ProcessSpec unload;
  unload.program = "pactl";
  unload.args = {"unload-module", "module-null-sink"};
  unload.stderr_mode = platform::Output::Capture;
  auto unloaded = platform::run_checked(unload);
  ASSERT_TRUE(unloaded) << unloaded.error();

  auto reported = failure.get_future();
  ASSERT_EQ(reported.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reported.get(), audio::kMicRuntimeFailureMessage);
  EXPECT_TRUE(mic->runtime_failed());
  EXPECT_TRUE(mic->wait_stopped(5s));
  EXPECT_EQ(reports, 1);
}

}  // namespace
