#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tavro_test {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavro-home-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  if (const char* home = std::getenv("HOME")) {
    previous_ = home;
    had_previous_ = true;
  }
  ::setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  if (had_previous_) {
    ::setenv("HOME", previous_.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempHome::write(std::string_view relative, std::string_view content) const {
  std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << content;
}

}  // namespace tavro_test
