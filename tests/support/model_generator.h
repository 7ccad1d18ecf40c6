#pragma once
// Builds a model file with one of the project's generator scripts, once per process and once
// across runs: a file on disk newer than its script is reused.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tavro_test {

struct ModelGenerator {
  std::string interpreter;       // "python3", or "/usr/bin/python3" for scripts that need Debian's numpy
  std::filesystem::path script;  // called as: interpreter script OUT_PATH options...
  std::string what;              // what it builds, for errors: "test whisper model"
  std::chrono::seconds timeout = std::chrono::minutes(2);
};

// `model` built with `options`. Throws std::runtime_error carrying the script's output when it
// cannot be built.
std::filesystem::path generated_model(const ModelGenerator& generator, const std::filesystem::path& model,
                                      const std::vector<std::string>& options);

}  // namespace tavro_test
