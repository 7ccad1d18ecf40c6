// The device choice over registries as ggml lists them. whisper.cpp and parakeet take the device
// as a count of GPU-type devices, software ones included: a wrong count runs the model on
// another device than the one logged.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/speech_device.h"

namespace {

using audio::stt::ComputeDevice;
using audio::stt::DevicePolicy;
using Type = ComputeDevice::Type;

const ComputeDevice kCpu{.name = "CPU", .description = "AMD Ryzen 5 5600U", .type = Type::cpu};
const ComputeDevice kBlas{.name = "BLAS", .description = "OpenBLAS", .type = Type::other};

ComputeDevice vulkan(int number, Type type, bool software = false) {
  const std::string description = software ? "llvmpipe (LLVM 15.0.6, 256 bits)"
                                  : type == Type::gpu ? "AMD Radeon RX 6600 (RADV NAVI23)"
                                                      : "AMD Radeon Graphics (RADV RENOIR)";
  return {.name = "Vulkan" + std::to_string(number), .description = description, .type = type, .software = software};
}

TEST(SpeechDeviceChoice, TakesARealGpuByItsGpuCountAndNeverASoftwareOneUnlessAllowed) {
  struct Case {
    const char* what;
    std::vector<ComputeDevice> devices;
    DevicePolicy policy;
    std::string expected;  // the chosen device's name, "" for the CPU
    int gpu_index;
  };
  const Case cases[] = {
      {"CPU only", {kCpu}, DevicePolicy::real_gpu, "", 0},
      {"a discrete GPU", {vulkan(0, Type::gpu), kCpu}, DevicePolicy::real_gpu, "Vulkan0", 0},
      {"an integrated GPU", {vulkan(0, Type::integrated_gpu), kCpu}, DevicePolicy::real_gpu, "Vulkan0", 0},
      {"discrete before integrated", {vulkan(0, Type::integrated_gpu), vulkan(1, Type::gpu), kCpu},
       DevicePolicy::real_gpu, "Vulkan1", 1},
      {"software only", {vulkan(0, Type::gpu, true), kCpu}, DevicePolicy::real_gpu, "", 0},
      {"software only, allowed", {vulkan(0, Type::gpu, true), kCpu}, DevicePolicy::software_allowed, "Vulkan0", 0},
      {"software before a real GPU counts", {vulkan(0, Type::gpu, true), vulkan(1, Type::gpu), kCpu},
       DevicePolicy::real_gpu, "Vulkan1", 1},
      {"a real GPU beats an allowed software one", {vulkan(0, Type::gpu, true), vulkan(1, Type::integrated_gpu), kCpu},
       DevicePolicy::software_allowed, "Vulkan1", 1},
      {"an accelerator is no GPU and not counted", {kBlas, vulkan(0, Type::gpu), kCpu}, DevicePolicy::real_gpu,
       "Vulkan0", 0},
      {"CPU forced", {vulkan(0, Type::gpu), kCpu}, DevicePolicy::cpu_only, "", 0},
      {"empty registry", {}, DevicePolicy::software_allowed, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto chosen = audio::stt::choose_speech_device(c.devices, c.policy);
    EXPECT_EQ(chosen.name, c.expected);
    EXPECT_EQ(chosen.gpu, !c.expected.empty());
    EXPECT_EQ(chosen.gpu_index, c.gpu_index);
    if (chosen.gpu) {
      const auto& listed = *std::find_if(c.devices.begin(), c.devices.end(),
                                         [&](const ComputeDevice& d) { return d.name == c.expected; });
      EXPECT_EQ(chosen.description, listed.description);
    }
  }
}

}  // namespace
