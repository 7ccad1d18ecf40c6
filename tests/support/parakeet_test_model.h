#pragma once

#include <filesystem>
#include <string_view>

namespace tavro_test {

// A Parakeet TDT model with random weights written by scripts/make-test-parakeet-model.py into
// out_dir: "toy" (1.6 MB, for tests; what it hears comes out as words of one or several
// pieces, some with punctuation) or "0.6b" (the real parakeet-tdt-0.6b-v3 shape, 1.26 GB in
// f16, about 20 s to write; for benchmarks). It loads and runs but transcribes noise. Built
// once per process and kept across runs until the script changes; throws std::runtime_error
// carrying the script's output when it cannot be built.
std::filesystem::path parakeet_test_model(const std::filesystem::path& script, const std::filesystem::path& out_dir,
                                          std::string_view shape);

// The paths come from the test binary's own compile definitions: this library is not given them.
#if defined(TAVRO_SOURCE_DIR) && defined(TAVRO_BINARY_DIR)
inline std::filesystem::path parakeet_test_model(std::string_view shape = "toy") {
  return parakeet_test_model(TAVRO_SOURCE_DIR "/scripts/make-test-parakeet-model.py", TAVRO_BINARY_DIR "/test-models",
                             shape);
}
#endif

}  // namespace tavro_test
