#include "support/whisper_test_model.h"

#include <sys/wait.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

namespace tavro_test {
namespace {

std::string shell_quote(const std::string& s) {
  std::string quoted = "'";
  for (char c : s) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

bool is_fresh(const std::filesystem::path& model, const std::filesystem::path& script) {
  std::error_code ec;
  const auto built = std::filesystem::last_write_time(model, ec);
  return !ec && built >= std::filesystem::last_write_time(script);
}

}  // namespace

std::filesystem::path whisper_test_model(const std::filesystem::path& script,
                                         const std::filesystem::path& out_dir, bool multilingual) {
  static std::mutex mutex;
  static std::set<std::filesystem::path> built_here;

  const auto model = out_dir / (multilingual ? "whisper-toy-multilingual.bin" : "whisper-toy-en.bin");
  std::lock_guard lock(mutex);
  if (built_here.contains(model)) {
    return model;
  }
  if (!std::filesystem::exists(script)) {
    throw std::runtime_error("test whisper model generator not found: " + script.string());
  }
  if (!is_fresh(model, script)) {
    std::filesystem::create_directories(out_dir);
    const std::string command = "python3 " + shell_quote(script.string()) + " " +
                                shell_quote(model.string()) +
                                (multilingual ? " --multilingual" : "") + " 2>&1";
    std::string output;
    int status = -1;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, n);
      }
      status = ::pclose(pipe);
    }
    const bool exited = status != -1 && WIFEXITED(status);
    if (!exited || WEXITSTATUS(status) != 0 || !std::filesystem::exists(model)) {
      const std::string how = exited ? "exit code " + std::to_string(WEXITSTATUS(status))
                                     : "wait status " + std::to_string(status);
      throw std::runtime_error("could not build the test whisper model with `" + command + "` (" +
                               how + "):\n" + output);
    }
  }
  built_here.insert(model);
  return model;
}

}  // namespace tavro_test
