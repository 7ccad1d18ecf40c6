#include "support/model_generator.h"

#include <mutex>
#include <set>
#include <stdexcept>

#include "platform/process.h"

namespace tavro_test {
namespace {

bool is_fresh(const std::filesystem::path& model, const std::filesystem::path& script) {
  std::error_code ec;
  const auto built = std::filesystem::last_write_time(model, ec);
  return !ec && built >= std::filesystem::last_write_time(script);
}

}  // namespace

std::filesystem::path generated_model(const ModelGenerator& generator, const std::filesystem::path& model,
                                      const std::vector<std::string>& options) {
  static std::mutex mutex;
  static std::set<std::filesystem::path> built_here;

  std::lock_guard lock(mutex);
  if (built_here.contains(model)) {
    return model;
  }
  if (!std::filesystem::exists(generator.script)) {
    throw std::runtime_error(generator.what + " generator not found: " + generator.script.string());
  }
  if (!is_fresh(model, generator.script)) {
    std::filesystem::create_directories(model.parent_path());
    platform::ProcessSpec command;
    command.program = generator.interpreter;
    command.args = {generator.script.string(), model.string()};
    command.args.insert(command.args.end(), options.begin(), options.end());
    command.stdout_mode = platform::Output::Capture;
    command.stderr_mode = platform::Output::Capture;
    command.timeout = generator.timeout;
    // run(), not run_checked(): a Python traceback's first line alone tells nothing.
    auto ran = platform::run(command);
    if (!ran) throw std::runtime_error("could not start the " + generator.what + " generator: " + ran.error());
    if (!ran->status.success() || !std::filesystem::exists(model)) {
      std::string how = "exit code " + std::to_string(ran->status.code.value_or(-1));
      if (ran->status.signal) how = "signal " + std::to_string(*ran->status.signal);
      if (ran->timed_out) how = "timed out";
      throw std::runtime_error("could not build the " + generator.what + " with " + generator.script.string() + " (" +
                               how + "):\n" + ran->stdout_text + ran->stderr_text);
    }
  }
  built_here.insert(model);
  return model;
}

}  // namespace tavro_test
