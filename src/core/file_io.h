#pragma once
// Whole-file reads and writes with the operating system's error text as the message.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace core {

[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path);

// Creates or truncates `path` and writes all of `bytes`. For files a crash must never leave
// half-written, use replace_file (core/replace_file.h) instead.
[[nodiscard]] Status write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace core
