#pragma once
// Files a user would miss if half-written (bundle metadata, hosted links) are never written in
// place: a crash or a full disk mid-write must leave either the old file or none, not a stub.
#include <filesystem>
#include <span>
#include <string_view>

#include "core/result.h"

namespace core {

// Writes `bytes` to a new temporary file beside `target` (O_EXCL, random name), flushes it to
// disk and renames it over `target`. The error is the operating system's text; the temporary
// file is removed on every failure.
[[nodiscard]] Status replace_file(const std::filesystem::path& target, std::string_view bytes);

// Whether the new file is flushed to disk before it takes the old one's place. A file the app
// makes again whenever it is wanted can skip the wait (a sixth of a second for a 40 MB picture):
// readers still see the old file or the new one whole, and what a power cut loses is redone on
// the next request.
enum class Flush { to_disk, skip };

// The same for a file made of pieces, written one after another.
[[nodiscard]] Status replace_file(const std::filesystem::path& target, std::span<const std::string_view> pieces,
                                  Flush flush = Flush::to_disk);

}  // namespace core
