#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <portaudio.h>

#include "core/log.h"
#include "platform/audio_input.h"

namespace platform {

namespace {

// PortAudio's set-up calls are not thread-safe; every call outside its own callbacks goes
// through this lock.
std::mutex& portaudio_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string error_text(PaError error) {
  if (error == paUnanticipatedHostError) {
    if (const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo(); host && host->errorText && *host->errorText) {
      return host->errorText;
    }
  }
  return Pa_GetErrorText(error);
}

// One reference on the library. PortAudio lists devices only when it goes from no users to one,
// so every device lookup takes its own reference: a capture started after the sound server
// changed then sees the devices of now.
class PortAudioLibrary {
 public:
  static core::Result<std::shared_ptr<PortAudioLibrary>> acquire() {
    std::lock_guard lock(portaudio_mutex());
    if (PaError error = Pa_Initialize(); error != paNoError) return core::fail(error_text(error));
    return std::shared_ptr<PortAudioLibrary>(new PortAudioLibrary());
  }
  ~PortAudioLibrary() {
    std::lock_guard lock(portaudio_mutex());
    Pa_Terminate();
  }
  PortAudioLibrary(const PortAudioLibrary&) = delete;
  PortAudioLibrary& operator=(const PortAudioLibrary&) = delete;

 private:
  PortAudioLibrary() = default;
};

// What PortAudio's callback thread needs; owned by the stream, which outlives that thread.
struct StreamCallbacks {
  InputDataCallback on_data;
  InputErrorCallback on_error;
  SampleFormat format = SampleFormat::Float32;
  unsigned long channels = 0;
  // PortAudio stamps buffers on the ALSA status clock: wall-clock seconds through the sound
  // server, monotonic ones on some hardware. The callback's currentTime is "now" on that clock,
  // so the first callback ties it to the steady clock once; a later wall-clock step then cannot
  // move the instants. Touched only on the callback thread.
  bool clock_tied = false;
  double steady_minus_stream = 0.0;
  std::atomic<bool> aborting{false};
};

std::chrono::steady_clock::time_point steady_from_seconds(double seconds) {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
}

int on_portaudio_data(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                      PaStreamCallbackFlags, void* user) {
  auto* callbacks = static_cast<StreamCallbacks*>(user);
  if (input == nullptr || time == nullptr) return paContinue;
  const double steady_now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (!callbacks->clock_tied) {
    callbacks->steady_minus_stream = steady_now - time->currentTime;
    callbacks->clock_tied = true;
  }
  const InputTimestamps times{steady_from_seconds(time->inputBufferAdcTime + callbacks->steady_minus_stream),
                              steady_from_seconds(time->currentTime + callbacks->steady_minus_stream)};
  const std::size_t count = frames * callbacks->channels;
  InputSamples samples = callbacks->format == SampleFormat::Int16
                             ? InputSamples(std::span<const std::int16_t>(static_cast<const std::int16_t*>(input), count))
                             : InputSamples(std::span<const float>(static_cast<const float*>(input), count));
  try {
    callbacks->on_data(samples, times);
  } catch (...) {
    // An exception must not unwind into PortAudio's C code; the buffer is lost.
  }
  return paContinue;
}

// PortAudio has no error callback: its callback thread just ends when ALSA reports a failure
// (the source was removed, the sound server went away). We only abort on purpose, so any other
// end is a failure of the running stream.
void on_portaudio_finished(void* user) {
  auto* callbacks = static_cast<StreamCallbacks*>(user);
  if (callbacks->aborting.load()) return;
  try {
    callbacks->on_error("the audio input stream ended unexpectedly");
  } catch (...) {
  }
}

class PortAudioStream final : public InputStream {
 public:
  PortAudioStream(std::shared_ptr<PortAudioLibrary> library, PaStream* stream, std::unique_ptr<StreamCallbacks> callbacks)
      : library_(std::move(library)), stream_(stream), callbacks_(std::move(callbacks)) {}

  // Abort, never stop: Pa_StopStream waits for buffers that never come once data has stopped.
  ~PortAudioStream() override {
    callbacks_->aborting.store(true);
    std::lock_guard lock(portaudio_mutex());
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
  }
  PortAudioStream(const PortAudioStream&) = delete;
  PortAudioStream& operator=(const PortAudioStream&) = delete;

  core::Status play() override {
    std::lock_guard lock(portaudio_mutex());
    if (PaError error = Pa_StartStream(stream_); error != paNoError) return core::fail(error_text(error));
    return {};
  }

 private:
  std::shared_ptr<PortAudioLibrary> library_;  // released after the stream is closed
  PaStream* stream_;
  std::unique_ptr<StreamCallbacks> callbacks_;
};

class PortAudioDevice final : public InputDevice {
 public:
  PortAudioDevice(std::shared_ptr<PortAudioLibrary> library, PaDeviceIndex index)
      : library_(std::move(library)), index_(index) {}

  core::Result<std::string> name() const override {
    std::lock_guard lock(portaudio_mutex());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (info == nullptr || info->name == nullptr) return core::fail("the device has no name");
    return std::string(info->name);
  }

  core::Result<AudioInputConfig> default_config() const override {
    std::lock_guard lock(portaudio_mutex());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (info == nullptr) return core::fail("the device is gone");
    if (info->maxInputChannels < 1) return core::fail("the device has no input channels");
    if (!(info->defaultSampleRate >= 1.0)) return core::fail("the device reports no sample rate");
    AudioInputConfig config;
    config.sample_rate = static_cast<std::uint32_t>(std::lround(info->defaultSampleRate));
    // ALSA's "default" offers up to 32 channels that the sound server fills by up-mixing; more
    // than stereo would only multiply the work.
    config.channels = static_cast<std::uint16_t>(std::min(info->maxInputChannels, 2));
    // The sound server converts to whatever we ask; float is PortAudio's own format.
    config.format = SampleFormat::Float32;
    return config;
  }

  core::Result<std::unique_ptr<InputStream>> build_input_stream(const AudioInputConfig& config,
                                                                InputDataCallback on_data,
                                                                InputErrorCallback on_error) override {
    PaSampleFormat format = 0;
    if (config.format == SampleFormat::Int16) {
      format = paInt16;
    } else if (config.format == SampleFormat::Float32) {
      format = paFloat32;
    } else {
      return core::fail(fmt::format("sample format {} is not offered", sample_format_name(config.format)));
    }
    if (config.channels == 0) return core::fail("no channels requested");

    auto callbacks = std::make_unique<StreamCallbacks>();
    callbacks->on_data = std::move(on_data);
    callbacks->on_error = std::move(on_error);
    callbacks->format = config.format;
    callbacks->channels = config.channels;

    std::lock_guard lock(portaudio_mutex());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (info == nullptr) return core::fail("the device is gone");
    PaStreamParameters parameters{};
    parameters.device = index_;
    parameters.channelCount = config.channels;
    parameters.sampleFormat = format;
    // The "high" latency gives buffers of a few hundred frames instead of ~100: fewer wake-ups
    // and fewer overruns on a busy machine, and capture never needs low latency. A longer
    // buffer asked for makes ALSA's periods, and so the callbacks, that much rarer.
    parameters.suggestedLatency = std::max(info->defaultHighInputLatency,
                                           std::chrono::duration<double>(config.buffer).count());
    PaStream* stream = nullptr;
    PaError error = Pa_OpenStream(&stream, &parameters, nullptr, config.sample_rate, paFramesPerBufferUnspecified,
                                  paNoFlag, &on_portaudio_data, callbacks.get());
    if (error != paNoError) return core::fail(error_text(error));
    if (PaError set = Pa_SetStreamFinishedCallback(stream, &on_portaudio_finished); set != paNoError) {
      Pa_CloseStream(stream);
      return core::fail(error_text(set));
    }
    return std::unique_ptr<InputStream>(std::make_unique<PortAudioStream>(library_, stream, std::move(callbacks)));
  }

 private:
  std::shared_ptr<PortAudioLibrary> library_;
  PaDeviceIndex index_;
};

class PortAudioInput final : public AudioInput {
 public:
  std::unique_ptr<InputDevice> default_input_device() override {
    auto library = PortAudioLibrary::acquire();
    if (!library) {
      core::log::logger(core::log::target::audio).warn("PortAudio could not start: {}", library.error());
      return nullptr;
    }
    std::lock_guard lock(portaudio_mutex());
    // Debian's PortAudio also carries JACK and OSS; ALSA's default device is the one that
    // reaches the sound server.
    PaDeviceIndex index = paNoDevice;
    if (PaHostApiIndex alsa = Pa_HostApiTypeIdToHostApiIndex(paALSA); alsa >= 0) {
      if (const PaHostApiInfo* host = Pa_GetHostApiInfo(alsa)) index = host->defaultInputDevice;
    }
    if (index == paNoDevice) index = Pa_GetDefaultInputDevice();
    if (index == paNoDevice) return nullptr;
    return std::make_unique<PortAudioDevice>(std::move(*library), index);
  }
};

}  // namespace

std::shared_ptr<AudioInput> create_audio_input() { return std::make_shared<PortAudioInput>(); }

}  // namespace platform
