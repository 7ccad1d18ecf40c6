#include "support/whisper_test_model.h"

#include <string>
#include <vector>

#include "support/model_generator.h"

namespace tavro_test {
namespace {

std::filesystem::path generate(const std::filesystem::path& script, const std::filesystem::path& model,
                               const std::vector<std::string>& options) {
  return generated_model({.interpreter = "python3", .script = script, .what = "test whisper model"}, model, options);
}

}  // namespace

std::filesystem::path whisper_test_model(const std::filesystem::path& script,
                                         const std::filesystem::path& out_dir, bool multilingual) {
  if (multilingual) return generate(script, out_dir / "whisper-toy-multilingual.bin", {"--multilingual"});
  return generate(script, out_dir / "whisper-toy-en.bin", {});
}

std::filesystem::path whisper_sentence_model(const std::filesystem::path& script, const std::filesystem::path& out_dir,
                                             const SentenceModel& model) {
  std::vector<std::string> options = {"--sentence", model.sentence, "--end-seconds", std::to_string(model.end_seconds)};
  if (model.multilingual) options.emplace_back("--multilingual");
  std::string key;
  for (const auto& option : options) key += option + '\n';
  const auto name = "whisper-say-" + std::to_string(std::hash<std::string>{}(key)) + ".bin";
  return generate(script, out_dir / name, options);
}

std::filesystem::path whisper_large_v3_turbo_model(const std::filesystem::path& script,
                                                   const std::filesystem::path& out_dir) {
  return generated_model({.interpreter = "python3",
                          .script = script,
                          .what = "large-v3-turbo-shaped whisper model",
                          .timeout = std::chrono::minutes(10)},
                         out_dir / "whisper-large-v3-turbo-shape.bin", {"--shape", "large-v3-turbo"});
}

}  // namespace tavro_test
