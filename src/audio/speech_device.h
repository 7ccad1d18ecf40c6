#pragma once
// Which device runs the speech models: a real GPU where ggml finds one (through its Vulkan back
// end), else the CPU. A software Vulkan device (Mesa's lavapipe, SwiftShader) computes on the
// same CPU cores, many times slower than ggml's own CPU back end, so it is never chosen for
// speed; tests may ask for it to check the Vulkan path on a machine without a GPU.
#include <span>
#include <string>
#include <vector>

namespace audio::stt {

// "cpu" keeps the models on the CPU; "software-vulkan" lets a software Vulkan device run them
// (for tests; it also shows Vulkan's CPU devices to ggml, which hides them otherwise). Unset or
// empty: the real GPU rule. Read once, at the first speech_device().
inline constexpr const char* kSpeechDeviceVariable = "TAVRO_SPEECH_DEVICE";

// One device of ggml's registry, as far as the choice needs it.
struct ComputeDevice {
  // other: accelerators beside the CPU (BLAS) and meta devices, which whisper.cpp neither
  // counts nor runs a model on.
  enum class Type { cpu, gpu, integrated_gpu, other };
  std::string name;         // ggml's: "CPU", "Vulkan0"
  std::string description;  // the driver's: "AMD Radeon RX 6600 (RADV NAVI23)"
  Type type = Type::cpu;
  bool software = false;    // a GPU-type device that computes on the CPU
};

enum class DevicePolicy {
  real_gpu,          // a real GPU when there is one, else the CPU
  software_allowed,  // as real_gpu, but a software device before the CPU
  cpu_only,
};

struct SpeechDevice {
  std::string name;  // empty for the CPU
  std::string description;
  bool gpu = false;
  // What use_gpu/gpu_device of whisper's and parakeet's context parameters take: the position
  // among the registry's GPU-type devices, software ones included, since both count those too.
  int gpu_index = 0;
};

// Discrete before integrated GPUs, each in registry order; a software device only when the
// policy allows it and no real GPU exists; else the CPU.
[[nodiscard]] SpeechDevice choose_speech_device(std::span<const ComputeDevice> devices, DevicePolicy policy);

// ggml's registry as it stands (starting ggml when nothing has yet).
[[nodiscard]] std::vector<ComputeDevice> registry_devices();

// The device for every speech model of this process: chosen at the first call and kept. Call it
// before anything else starts ggml (a whisper or parakeet context): the software-vulkan opt-in
// must set GGML_VK_VISIBLE_DEVICES before ggml's Vulkan back end reads it.
[[nodiscard]] const SpeechDevice& speech_device();

// Whether speech_device() is a GPU: what the engine choice weighs.
[[nodiscard]] bool gpu_available();

// "Speech model runs on {device}" / "Speech model runs on the CPU ({n} threads)", at info.
void log_speech_device(const SpeechDevice& device, int cpu_threads);

// A warning that `device` refused the model and the CPU takes over.
void log_gpu_refused(const SpeechDevice& device);

// Creates a whisper or parakeet context (both take use_gpu and gpu_device) on speech_device() and
// logs where it runs. With use_gpu off, every weight and every computation stays on the CPU. A
// GPU that refuses the model (driver trouble) leaves speech on the CPU rather than without it.
// `create(params)` returns the new context or null.
template <typename Params, typename Create>
auto create_on_speech_device(Params params, int cpu_threads, Create create) -> decltype(create(params)) {
  const SpeechDevice& device = speech_device();
  params.use_gpu = device.gpu;
  params.gpu_device = device.gpu_index;
  auto context = create(params);
  if (context == nullptr && device.gpu) {
    log_gpu_refused(device);
    params.use_gpu = false;
    params.gpu_device = 0;
    context = create(params);
    if (context != nullptr) log_speech_device(SpeechDevice{}, cpu_threads);
  } else if (context != nullptr) {
    log_speech_device(device, cpu_threads);
  }
  return context;
}

}  // namespace audio::stt
