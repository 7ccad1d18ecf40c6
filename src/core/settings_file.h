#pragma once
// The user's choices made in the settings panel, kept as one JSON object in the settings folder.
// Each subsystem reads and writes its own keys; a key nobody knows is kept as it is.
#include <filesystem>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace core {

class SettingsFile {
 public:
  explicit SettingsFile(std::filesystem::path path) : path_(std::move(path)) {}

  // ~/.config/tavro/settings.json.
  [[nodiscard]] static SettingsFile user();

  // The stored object; an empty one when the file is missing, unreadable or not a JSON object,
  // so a damaged file costs the user their choices, never a start.
  [[nodiscard]] Json read() const;

  // Stores one key beside the others, replacing the file whole. Writers in this process take
  // turns, so two changes made at once both land.
  [[nodiscard]] Status set(std::string_view key, Json value) const;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace core
