#include "support/whisper_test_model.h"

#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"

namespace tavro_test {
namespace {

bool is_fresh(const std::filesystem::path& model, const std::filesystem::path& script) {
  std::error_code ec;
  const auto built = std::filesystem::last_write_time(model, ec);
  return !ec && built >= std::filesystem::last_write_time(script);
}

// Builds `model` with the generator and `options` unless this process built it already or the
// file on disk is newer than the script.
std::filesystem::path generate(const std::filesystem::path& script, const std::filesystem::path& model,
                               const std::vector<std::string>& options) {
  static std::mutex mutex;
  static std::set<std::filesystem::path> built_here;

  const auto out_dir = model.parent_path();
  std::lock_guard lock(mutex);
  if (built_here.contains(model)) {
    return model;
  }
  if (!std::filesystem::exists(script)) {
    throw std::runtime_error("test whisper model generator not found: " + script.string());
  }
  if (!is_fresh(model, script)) {
    std::filesystem::create_directories(out_dir);
    platform::ProcessSpec generator;
    generator.program = "python3";
    generator.args = {script.string(), model.string()};
    generator.args.insert(generator.args.end(), options.begin(), options.end());
    generator.stdout_mode = platform::Output::Capture;
    generator.stderr_mode = platform::Output::Capture;
    generator.timeout = std::chrono::minutes(2);
    // run(), not run_checked(): a Python traceback's first line alone tells nothing.
    auto ran = platform::run(generator);
    if (!ran) throw std::runtime_error("could not start the test whisper model generator: " + ran.error());
    if (!ran->status.success() || !std::filesystem::exists(model)) {
      std::string how = "exit code " + std::to_string(ran->status.code.value_or(-1));
      if (ran->status.signal) how = "signal " + std::to_string(*ran->status.signal);
      if (ran->timed_out) how = "timed out";
      throw std::runtime_error("could not build the test whisper model with " + script.string() + " (" + how +
                               "):\n" + ran->stdout_text + ran->stderr_text);
    }
  }
  built_here.insert(model);
  return model;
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

}  // namespace tavro_test
