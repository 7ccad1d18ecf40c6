#pragma once

#include <filesystem>

namespace tavro_test {

// A whisper model with random weights (toy shape, 8 MB) written by
// scripts/make-test-whisper-model.py into out_dir. It loads and runs but transcribes noise.
// The file is built once per process and kept across runs until the script changes; throws
// std::runtime_error carrying the script's output when it cannot be built.
std::filesystem::path whisper_test_model(const std::filesystem::path& script,
                                         const std::filesystem::path& out_dir, bool multilingual);

// The paths come from the test binary's own compile definitions: this library is not given them.
#if defined(TAVRO_SOURCE_DIR) && defined(TAVRO_BINARY_DIR)
inline std::filesystem::path whisper_test_model(bool multilingual = false) {
  return whisper_test_model(TAVRO_SOURCE_DIR "/scripts/make-test-whisper-model.py",
                            TAVRO_BINARY_DIR "/test-models", multilingual);
}
#endif

}  // namespace tavro_test
