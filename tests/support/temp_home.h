#pragma once
// A fresh HOME for one test: files the app reads from the home folder can be laid out in it,
// and the previous HOME comes back when the test ends.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/scoped_env.h"

namespace tavro_test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Writes `content` to a file relative to the home folder, creating folders as needed.
  void write(std::string_view relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
  std::optional<ScopedEnv> home_;
};

}  // namespace tavro_test
