#pragma once
// Every file the app keeps lives under the home directory named by HOME.
#include <filesystem>

namespace core::paths {

// $HOME; falls back to the password database only when HOME is unset or empty.
[[nodiscard]] std::filesystem::path home_dir();

// ~/.config/tavro: settings and markers.
[[nodiscard]] std::filesystem::path config_dir();

// ~/.tavro-lite: database, models, storyboards, replays, the OCR program.
[[nodiscard]] std::filesystem::path data_dir();

}  // namespace core::paths
