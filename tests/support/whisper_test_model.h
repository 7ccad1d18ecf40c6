#pragma once

#include <filesystem>
#include <string>

namespace tavro_test {

// A whisper model with random weights (toy shape, 8 MB) written by
// scripts/make-test-whisper-model.py into out_dir. It loads and runs but transcribes noise.
// The file is built once per process and kept across runs until the script changes; throws
// std::runtime_error carrying the script's output when it cannot be built.
std::filesystem::path whisper_test_model(const std::filesystem::path& script,
                                         const std::filesystem::path& out_dir, bool multilingual);

// A model of the same shape whose decoder ignores the audio and always says `sentence` (distinct
// words, about a dozen), closing it with a timestamp at `end_seconds`: word timings spread over
// the audio up to there, so pass about the length of the speech it will hear.
struct SentenceModel {
  std::string sentence;
  double end_seconds = 2.0;
  bool multilingual = false;
};
std::filesystem::path whisper_sentence_model(const std::filesystem::path& script, const std::filesystem::path& out_dir,
                                             const SentenceModel& model);

// A random-weight model of large-v3-turbo's shape and size (1.6 GB, about 20 s to write), for
// benchmarks: it costs what the real model costs to run.
std::filesystem::path whisper_large_v3_turbo_model(const std::filesystem::path& script,
                                                   const std::filesystem::path& out_dir);

// The paths come from the test binary's own compile definitions: this library is not given them.
#if defined(TAVRO_SOURCE_DIR) && defined(TAVRO_BINARY_DIR)
inline std::filesystem::path whisper_test_model(bool multilingual = false) {
  return whisper_test_model(TAVRO_SOURCE_DIR "/scripts/make-test-whisper-model.py",
                            TAVRO_BINARY_DIR "/test-models", multilingual);
}
inline std::filesystem::path whisper_sentence_model(const SentenceModel& model) {
  return whisper_sentence_model(TAVRO_SOURCE_DIR "/scripts/make-test-whisper-model.py",
                                TAVRO_BINARY_DIR "/test-models", model);
}
inline std::filesystem::path whisper_large_v3_turbo_model() {
  return whisper_large_v3_turbo_model(TAVRO_SOURCE_DIR "/scripts/make-test-whisper-model.py",
                                      TAVRO_BINARY_DIR "/test-models");
}
#endif

}  // namespace tavro_test
