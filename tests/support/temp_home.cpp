#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tavro_test {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavro-home-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  home_.emplace("HOME", path_.string());
}

TempHome::~TempHome() {
  home_.reset();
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
