#pragma once
// What the OCR tests share: a private scratch folder, images rendered into it by ImageMagick, and
// the OCR program as the build made it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace ocr_test {

namespace fs = std::filesystem;

// A program whose output comes back to the test.
inline platform::ProcessSpec capturing(std::string program, std::vector<std::string> args) {
  platform::ProcessSpec command;
  command.program = std::move(program);
  command.args = std::move(args);
  command.stdout_mode = platform::Output::Capture;
  command.stderr_mode = platform::Output::Capture;
  return command;
}

inline fs::path built_helper() { return fs::path(TAVRO_BINARY_DIR) / "src" / "ocr_helper"; }

// Crisp screen-sized text in a font every test machine has (fonts-dejavu-core).
inline const std::vector<std::string> kTextStyle = {"-font", "DejaVu-Sans", "-pointsize", "36", "-fill", "black"};

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "tavro-ocr-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }

  fs::path write(std::string_view name, std::string_view content, fs::perms mode = fs::perms::owner_read |
                                                                                    fs::perms::owner_write) const {
    const fs::path file = path_ / name;
    std::ofstream(file, std::ios::binary) << content;
    fs::permissions(file, mode);
    return file;
  }

  // A shell script standing in for the OCR program.
  fs::path write_program(std::string_view name, std::string_view body) const {
    return write(name, "#!/bin/sh\n" + std::string(body) + "\n", fs::perms::owner_all);
  }

  // `convert ARGS... path/name`: the image format follows the name's extension.
  fs::path render(std::string_view name, std::vector<std::string> args) const {
    const fs::path file = path_ / name;
    args.push_back(file.string());
    const auto made = platform::run_checked(capturing("convert", std::move(args)));
    if (!made) ADD_FAILURE() << "convert: " << made.error();
    return file;
  }

 private:
  fs::path path_;
};

// `size` is WxH; each entry of `texts` is {"+X+Y", text} for the text's top-left corner.
inline std::vector<std::string> text_on_white(std::string size, std::vector<std::pair<std::string, std::string>> texts) {
  std::vector<std::string> args = {"-size", std::move(size), "xc:white", "-gravity", "NorthWest"};
  args.insert(args.end(), kTextStyle.begin(), kTextStyle.end());
  for (auto& [offset, text] : texts) {
    args.insert(args.end(), {"-annotate", std::move(offset), std::move(text)});
  }
  return args;
}

}  // namespace ocr_test
