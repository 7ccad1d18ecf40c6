#pragma once
// ggml's Vulkan back end reports every device it shows as a GPU, software renderers included
// (it hides them only until GGML_VK_VISIBLE_DEVICES names them). Vulkan itself knows which
// devices compute on the CPU.
#include <optional>
#include <string>
#include <vector>

namespace audio::stt {

struct VulkanDevice {
  std::string name;  // VkPhysicalDeviceProperties::deviceName, which ggml gives as the description
  bool cpu = false;  // VK_PHYSICAL_DEVICE_TYPE_CPU: lavapipe, SwiftShader
};

// Vulkan's devices in its own order, the numbers GGML_VK_VISIBLE_DEVICES takes; nothing when
// Vulkan could not be asked.
[[nodiscard]] std::optional<std::vector<VulkanDevice>> vulkan_devices();

}  // namespace audio::stt
