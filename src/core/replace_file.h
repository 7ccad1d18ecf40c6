#pragma once
// Files a user would miss if half-written (bundle metadata, hosted links) are never written in
// place: a crash or a full disk mid-write must leave either the old file or none, not a stub.
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace core {

// Writes `bytes` to a new temporary file beside `target` (O_EXCL, random name), flushes it to
// disk and renames it over `target`. The error is the operating system's text; the temporary
// file is removed on every failure.
[[nodiscard]] Status replace_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace core
