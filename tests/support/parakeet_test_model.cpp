#include "support/parakeet_test_model.h"

#include <string>

#include "support/model_generator.h"

namespace tavro_test {

std::filesystem::path parakeet_test_model(const std::filesystem::path& script, const std::filesystem::path& out_dir,
                                          std::string_view shape) {
  // Debian's python3 has numpy (python3-numpy); another python3 earlier on PATH may not.
  return generated_model({.interpreter = "/usr/bin/python3",
                          .script = script,
                          .what = "test Parakeet model",
                          .timeout = std::chrono::minutes(5)},
                         out_dir / ("parakeet-" + std::string(shape) + ".bin"), {"--shape", std::string(shape)});
}

}  // namespace tavro_test
