/*
 * Every device and stream the fake hands out shares one State with the FakeAudioInput, so the
 * test-facing methods see and drive what the code under test built. The mutex and condition
 * variable guard the flags that tests wait on (play entered, play released, stream destroyed, last
 * built config). A separate callback_mutex guards the two callbacks, so a test's deliver or
 * fail_stream never overlaps the stream's destructor clearing them. A stream's life runs
 * build_input_stream, then play, then destruction; a later build replaces the callbacks and clears
 * stream_destroyed.
 */
#include "platform/fake/audio_input_fake.h"

namespace platform {

struct FakeAudioInput::State {
  explicit State(Script s) : script(std::move(s)) {}

  // Const after construction, so devices, streams and test methods read it without taking any
  // lock.
  const Script script;
  std::mutex mutex;
  std::condition_variable changed;
  // play_called and play_released are never reset, so after one release_play() every later held
  // play() returns at once; only stream_destroyed is cleared again, by each successful build.
  bool play_called = false;
  bool play_released = false;
  bool stream_destroyed = false;
  // The config passed to the last successful build; it stays set after that stream is destroyed.
  std::optional<AudioInputConfig> built;

  // The live stream's callbacks. Held while one runs and by the stream's destructor, so that,
  // as with a real device, no callback runs once the stream is gone.
  std::mutex callback_mutex;
  InputDataCallback on_data;
  InputErrorCallback on_error;
};

namespace {

using State = FakeAudioInput::State;

class FakeInputStream final : public InputStream {
 public:
  explicit FakeInputStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Clears the callbacks first, under callback_mutex, so a deliver already inside a callback
  // finishes before the destructor goes on and none starts afterwards; only then does it flag the
  // destruction and wake waiters.
  ~FakeInputStream() override {
    {
      std::lock_guard lock(state_->callback_mutex);
      state_->on_data = nullptr;
      state_->on_error = nullptr;
    }
    std::lock_guard lock(state_->mutex);
    state_->stream_destroyed = true;
    state_->changed.notify_all();
  }
  FakeInputStream(const FakeInputStream&) = delete;
  FakeInputStream& operator=(const FakeInputStream&) = delete;

  core::Status play() override {
    std::unique_lock lock(state_->mutex);
    state_->play_called = true;
    state_->changed.notify_all();
    // With hold_play this blocks the calling thread until release_play(); the wait releases the
    // mutex so the test can set the flag.
    if (state_->script.hold_play) state_->changed.wait(lock, [&] { return state_->play_released; });
    // Released before callback_mutex is taken, so this method never holds both locks at once.
    lock.unlock();
    // play_error takes precedence: when it is set, error_while_starting is not reported.
    if (state_->script.play_error) return core::fail(*state_->script.play_error);
    if (state_->script.error_while_starting) {
      std::lock_guard callbacks(state_->callback_mutex);
      if (state_->on_error) state_->on_error(*state_->script.error_while_starting);
    }
    return {};
  }

 private:
  std::shared_ptr<State> state_;
};

class FakeInputDevice final : public InputDevice {
 public:
  explicit FakeInputDevice(std::shared_ptr<State> state) : state_(std::move(state)) {}

  core::Result<std::string> name() const override { return state_->script.name; }
  core::Result<AudioInputConfig> default_config() const override { return state_->script.config; }

  core::Result<std::unique_ptr<InputStream>> build_input_stream(const AudioInputConfig& config,
                                                                InputDataCallback on_data,
                                                                InputErrorCallback on_error) override {
    // A failed build leaves any earlier callbacks and built config as they were.
    if (state_->script.build_error) return core::fail(*state_->script.build_error);
    {
      std::lock_guard lock(state_->callback_mutex);
      state_->on_data = std::move(on_data);
      state_->on_error = std::move(on_error);
    }
    std::lock_guard lock(state_->mutex);
    state_->built = config;
    state_->stream_destroyed = false;
    return std::unique_ptr<InputStream>(std::make_unique<FakeInputStream>(state_));
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

FakeAudioInput::FakeAudioInput(Script script) : state_(std::make_shared<State>(std::move(script))) {}

std::unique_ptr<InputDevice> FakeAudioInput::default_input_device() {
  // Each call gives a new device object over the same shared state.
  if (!state_->script.has_device) return nullptr;
  return std::make_unique<FakeInputDevice>(state_);
}

bool FakeAudioInput::wait_until_play_called(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->play_called; });
}

void FakeAudioInput::release_play() {
  std::lock_guard lock(state_->mutex);
  state_->play_released = true;
  state_->changed.notify_all();
}

std::optional<AudioInputConfig> FakeAudioInput::built_config() {
  std::lock_guard lock(state_->mutex);
  return state_->built;
}

bool FakeAudioInput::deliver(const InputSamples& samples, const InputTimestamps& times) {
  std::lock_guard lock(state_->callback_mutex);
  // False before any build and after the stream's destruction. The callback runs on the test's
  // thread with callback_mutex held, so it must not destroy the stream itself.
  if (!state_->on_data) return false;
  state_->on_data(samples, times);
  return true;
}

bool FakeAudioInput::fail_stream(std::string_view error) {
  std::lock_guard lock(state_->callback_mutex);
  if (!state_->on_error) return false;
  state_->on_error(error);
  return true;
}

bool FakeAudioInput::wait_until_stream_destroyed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->built && state_->stream_destroyed; });
}

}  // namespace platform
