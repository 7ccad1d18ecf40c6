#include "audio/vulkan_devices.h"

#include <vulkan/vulkan.h>

namespace audio::stt {

std::optional<std::vector<VulkanDevice>> vulkan_devices() {
  VkApplicationInfo application{};
  application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  application.pApplicationName = "tavro-lite";
  application.apiVersion = VK_API_VERSION_1_2;
  VkInstanceCreateInfo create{};
  create.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  create.pApplicationInfo = &application;
  VkInstance instance = VK_NULL_HANDLE;
  if (vkCreateInstance(&create, nullptr, &instance) != VK_SUCCESS) return std::nullopt;

  std::optional<std::vector<VulkanDevice>> listed;
  uint32_t count = 0;
  std::vector<VkPhysicalDevice> handles;
  if (vkEnumeratePhysicalDevices(instance, &count, nullptr) == VK_SUCCESS) {
    handles.resize(count);
    // VK_INCOMPLETE only when a device came between the two calls: the ones listed still count.
    const VkResult result = vkEnumeratePhysicalDevices(instance, &count, handles.data());
    if (result == VK_SUCCESS || result == VK_INCOMPLETE) {
      listed.emplace();
      for (uint32_t i = 0; i < count; ++i) {
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(handles[i], &properties);
        listed->push_back({.name = properties.deviceName, .cpu = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU});
      }
    }
  }
  vkDestroyInstance(instance, nullptr);
  return listed;
}

}  // namespace audio::stt
