#pragma once
// Model-shaped files for provisioning tests. Large sizes are sparse: a 1000 MiB "model" costs
// no disk until something writes it.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace tavro_test {

inline constexpr std::string_view kGgmlMagicBytes = "lmgg";

// `prefix`, then zero bytes up to `size`.
inline std::filesystem::path write_sparse_file(const std::filesystem::path& path, uint64_t size,
                                               std::string_view prefix = kGgmlMagicBytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(prefix.data(), static_cast<std::streamsize>(prefix.size()));
  std::filesystem::resize_file(path, size);
  return path;
}

// A real model followed by zeros up to `size`: the right magic and size, but whisper.cpp
// refuses it when it reads past the last tensor.
inline std::filesystem::path write_refused_model(const std::filesystem::path& path, const std::filesystem::path& real_model,
                                                 uint64_t size) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file(real_model, path, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(path, size);
  return path;
}

}  // namespace tavro_test
