#pragma once
// The turn's diagnostic trail (activation, transcripts, selection capture), kept only when
// TAVRO_DEBUG is set. It lives in the user's private runtime folder rather than a fixed path in
// /tmp, which any other user could create first or point elsewhere with a link.
#include <filesystem>
#include <optional>
#include <string_view>

namespace app {

inline constexpr std::string_view kDebugLogVariable = "TAVRO_DEBUG";
inline constexpr std::string_view kDebugLogFileName = "tavro_debug.log";

// $XDG_RUNTIME_DIR/tavro_debug.log, or the data folder when there is no runtime folder; nothing
// when TAVRO_DEBUG is unset or not valid UTF-8.
[[nodiscard]] std::optional<std::filesystem::path> debug_log_path();

// Appends "[time] message" as one line. The file is created with mode 0600 and never through a
// symbolic link; every failure is ignored.
void debug_log(std::string_view message);

}  // namespace app
