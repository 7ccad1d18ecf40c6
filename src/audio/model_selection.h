#pragma once
// Which custom model the recogniser was given, and which files whisper.cpp refused: one per
// process, shared by every ModelConfig. The refusals live in memory only, so a restart rechecks.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace audio::stt {

class ModelSelection {
 public:
  void set_explicit_path(std::optional<std::filesystem::path> path);
  [[nodiscard]] std::optional<std::filesystem::path> explicit_path() const;

  // Keyed by model_path_key.
  void reject(const std::filesystem::path& key, std::string error);
  void clear_rejection(const std::filesystem::path& key);
  [[nodiscard]] std::optional<std::string> rejection(const std::filesystem::path& key) const;

 private:
  mutable std::mutex mutex_;  // single lookups and updates only; whisper.cpp never runs under it
  std::optional<std::filesystem::path> explicit_path_;
  std::map<std::filesystem::path, std::string> rejections_;
};

}  // namespace audio::stt
