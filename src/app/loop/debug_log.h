#pragma once
// The turn's diagnostic trail (activation, transcripts, selection capture), kept only when
// TAVRO_DEBUG is set. It holds what the user said, so it lives in the app's private runtime
// folder (mode 0700) rather than a fixed path in /tmp, which any other user could create first
// or point elsewhere with a link, or a folder others may read.
#include <filesystem>
#include <optional>
#include <string_view>

namespace app {

inline constexpr std::string_view kDebugLogVariable = "TAVRO_DEBUG";
inline constexpr std::string_view kDebugLogFileName = "tavro_debug.log";

// tavro_debug.log in `core::private_runtime_dir()`; nothing when TAVRO_DEBUG is unset or not
// valid UTF-8, or when no private folder can be had.
[[nodiscard]] std::optional<std::filesystem::path> debug_log_path();

// Appends "[time] message" as one line. The file is created with mode 0600 and never through a
// symbolic link; every failure is ignored.
void debug_log(std::string_view message);

}  // namespace app
