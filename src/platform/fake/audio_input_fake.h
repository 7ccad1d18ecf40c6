#pragma once
// A scripted microphone for tests: the script decides how the device answers each step of
// starting a capture, and the test then plays the device's part by hand, handing buffers to
// the stream's data callback or failing the stream as an unplugged device would.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio_input.h"

namespace platform {

class FakeAudioInput final : public AudioInput {
 public:
  struct Script {
    bool has_device = true;
    core::Result<std::string> name = std::string("Fake microphone");
    core::Result<AudioInputConfig> config = AudioInputConfig{48'000, 2, SampleFormat::Float32};
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
    // play() reports this through the error callback, then returns success: a device that dies
    // while starting.
    std::optional<std::string> error_while_starting;
    // play() waits for release_play(): a device that is slow to start.
    bool hold_play = false;
  };

  explicit FakeAudioInput(Script script);
  FakeAudioInput(const FakeAudioInput&) = delete;
  FakeAudioInput& operator=(const FakeAudioInput&) = delete;

  std::unique_ptr<InputDevice> default_input_device() override;

  // True once play() has been entered (it may still be held).
  bool wait_until_play_called(std::chrono::milliseconds timeout);
  void release_play();
  // The configuration of the last stream built.
  [[nodiscard]] std::optional<AudioInputConfig> built_config();

  // Hands a buffer to the data callback of the live stream; false when there is none.
  bool deliver(const InputSamples& samples, const InputTimestamps& times);
  // Calls the live stream's error callback; false when there is none.
  bool fail_stream(std::string_view error);
  // True once a stream was built and has been destroyed again.
  bool wait_until_stream_destroyed(std::chrono::milliseconds timeout);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform
