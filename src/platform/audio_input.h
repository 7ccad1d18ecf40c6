#pragma once
// The default microphone: its name, its preferred configuration and an input stream that hands
// over interleaved samples with their capture time. Callbacks run on the audio system's own
// thread, so they must be quick and must not throw.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"

namespace platform {

enum class SampleFormat { Int16, Int32, Float32, UInt8 };

// Short names for log lines.
[[nodiscard]] constexpr std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::Int16: return "I16";
    case SampleFormat::Int32: return "I32";
    case SampleFormat::Float32: return "F32";
    case SampleFormat::UInt8: return "U8";
  }
  return "unknown";
}

struct AudioInputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::Float32;
  // How much audio the device may gather before handing it over; zero leaves it to the device
  // (a few tens of milliseconds). Longer buffers mean fewer wake-ups of the audio threads.
  std::chrono::milliseconds buffer{0};
};

// One device buffer: interleaved samples, in the format the stream was built with.
using InputSamples = std::variant<std::span<const std::int16_t>, std::span<const float>>;

// Both instants are on the steady clock. `captured` is when the buffer's first sample reached
// the device, `delivered` when the callback was invoked; their difference is the device latency.
struct InputTimestamps {
  std::chrono::steady_clock::time_point captured;
  std::chrono::steady_clock::time_point delivered;
};

using InputDataCallback = std::function<void(const InputSamples& samples, const InputTimestamps& times)>;
// Called at most once, when a stream stops by itself (device gone, sound server gone).
using InputErrorCallback = std::function<void(std::string_view error)>;

class InputStream {
 public:
  // Aborts the stream; once it returns no callback runs any more.
  virtual ~InputStream() = default;

  // Starts the callbacks.
  [[nodiscard]] virtual core::Status play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;

  [[nodiscard]] virtual core::Result<std::string> name() const = 0;
  [[nodiscard]] virtual core::Result<AudioInputConfig> default_config() const = 0;
  // Only Int16 and Float32 streams can be built; config.buffer is a wish the device may round.
  [[nodiscard]] virtual core::Result<std::unique_ptr<InputStream>> build_input_stream(
      const AudioInputConfig& config, InputDataCallback on_data, InputErrorCallback on_error) = 0;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;

  // The system's default input device; null when there is none (or no audio system to ask).
  [[nodiscard]] virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

// PortAudio through its ALSA host API (device "default", which reaches the sound server).
[[nodiscard]] std::shared_ptr<AudioInput> create_audio_input();

}  // namespace platform
