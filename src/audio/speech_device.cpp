#include "audio/speech_device.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <ggml-backend.h>

#include "audio/vulkan_devices.h"
#include "core/log.h"

namespace audio::stt {
namespace {

constexpr std::string_view kCpuOnly = "cpu";
constexpr std::string_view kSoftwareVulkan = "software-vulkan";
constexpr std::string_view kVulkanBackend = "Vulkan";  // ggml-vulkan's registry name

spdlog::logger& log() { return core::log::logger(core::log::target::audio); }

bool is_gpu(ComputeDevice::Type type) {
  return type == ComputeDevice::Type::gpu || type == ComputeDevice::Type::integrated_gpu;
}

// "enum": ggml has a function of the same name.
ComputeDevice::Type device_type(enum ggml_backend_dev_type type) {
  switch (type) {
    case GGML_BACKEND_DEVICE_TYPE_GPU: return ComputeDevice::Type::gpu;
    case GGML_BACKEND_DEVICE_TYPE_IGPU: return ComputeDevice::Type::integrated_gpu;
    case GGML_BACKEND_DEVICE_TYPE_ACCEL:
    case GGML_BACKEND_DEVICE_TYPE_META: return ComputeDevice::Type::other;
    case GGML_BACKEND_DEVICE_TYPE_CPU: break;
  }
  return ComputeDevice::Type::cpu;
}

DevicePolicy policy_from_env() {
  const char* value = std::getenv(kSpeechDeviceVariable);
  if (value == nullptr || *value == '\0') return DevicePolicy::real_gpu;
  if (value == kCpuOnly) return DevicePolicy::cpu_only;
  if (value == kSoftwareVulkan) return DevicePolicy::software_allowed;
  log().warn("Ignoring {}={}: expected \"{}\" or \"{}\"", kSpeechDeviceVariable, value, kCpuOnly, kSoftwareVulkan);
  return DevicePolicy::real_gpu;
}

// ggml-vulkan shows Vulkan's CPU-type devices only when this variable lists them; where Mesa's
// lavapipe is the only Vulkan device, it is number 0. A list the user gave is kept. setenv races
// with other threads reading the environment, which is why only the test opt-in does it, once.
void show_software_vulkan_devices() {
  const char* visible = std::getenv("GGML_VK_VISIBLE_DEVICES");
  if (visible == nullptr || *visible == '\0') ::setenv("GGML_VK_VISIBLE_DEVICES", "0", /*overwrite=*/1);
}

}  // namespace

SpeechDevice choose_speech_device(std::span<const ComputeDevice> devices, DevicePolicy policy) {
  if (policy == DevicePolicy::cpu_only) return {};

  struct Candidate {
    const ComputeDevice* device = nullptr;
    int gpu_index = 0;
  };
  std::optional<Candidate> discrete, integrated, software;
  int gpu_index = 0;
  for (const auto& device : devices) {
    if (!is_gpu(device.type)) continue;
    auto& slot = device.software ? software
                 : device.type == ComputeDevice::Type::gpu ? discrete
                                                           : integrated;
    if (!slot) slot = Candidate{&device, gpu_index};
    ++gpu_index;
  }

  std::optional<Candidate> chosen = discrete ? discrete : integrated;
  if (!chosen && policy == DevicePolicy::software_allowed) chosen = software;
  if (!chosen) return {};
  return {.name = chosen->device->name, .description = chosen->device->description, .gpu = true,
          .gpu_index = chosen->gpu_index};
}

std::vector<ComputeDevice> registry_devices() {
  std::vector<ComputeDevice> devices;
  bool asked_vulkan = false;
  std::optional<std::vector<VulkanDevice>> vulkan;
  for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    ggml_backend_dev_t handle = ggml_backend_dev_get(i);
    ComputeDevice device{.name = ggml_backend_dev_name(handle), .description = ggml_backend_dev_description(handle),
                         .type = device_type(ggml_backend_dev_type(handle))};
    if (is_gpu(device.type) && ggml_backend_reg_name(ggml_backend_dev_backend_reg(handle)) == kVulkanBackend) {
      if (!asked_vulkan) {
        asked_vulkan = true;
        vulkan = vulkan_devices();
        if (!vulkan) log().warn("Could not ask Vulkan which of its devices are real GPUs; speech stays off them");
      }
      // Unverified counts as software: a wrong guess this way costs speed, the other way minutes.
      device.software = !vulkan || std::ranges::any_of(*vulkan, [&](const VulkanDevice& listed) {
        return listed.cpu && listed.name == device.description;
      });
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

const SpeechDevice& speech_device() {
  static const SpeechDevice chosen = [] {
    const DevicePolicy policy = policy_from_env();
    if (policy == DevicePolicy::software_allowed) show_software_vulkan_devices();
    const auto devices = registry_devices();
    for (const auto& device : devices) {
      if (device.software && policy != DevicePolicy::software_allowed) {
        log().info("{} ({}) computes on the CPU: speech models use ggml's CPU back end instead", device.description,
                   device.name);
      }
    }
    return choose_speech_device(devices, policy);
  }();
  return chosen;
}

bool gpu_available() { return speech_device().gpu; }

void log_speech_device(const SpeechDevice& device, int cpu_threads) {
  if (device.gpu) {
    log().info("Speech model runs on {} ({})", device.description, device.name);
  } else {
    log().info("Speech model runs on the CPU ({} threads)", cpu_threads);
  }
}

void log_gpu_refused(const SpeechDevice& device) {
  log().warn("{} ({}) could not take the speech model; it runs on the CPU instead", device.description, device.name);
}

}  // namespace audio::stt
