#pragma once
// Sets (or, with nothing, removes) one environment variable for a scope and puts the old
// value back afterwards.
#include <optional>
#include <string>

namespace tavro_test {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tavro_test
