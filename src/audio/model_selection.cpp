#include "audio/model_selection.h"

namespace audio::stt {

void ModelSelection::set_explicit_path(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(mutex_);
  explicit_path_ = std::move(path);
}

std::optional<std::filesystem::path> ModelSelection::explicit_path() const {
  std::lock_guard lock(mutex_);
  return explicit_path_;
}

void ModelSelection::reject(const std::filesystem::path& key, std::string error) {
  std::lock_guard lock(mutex_);
  rejections_[key] = std::move(error);
}

void ModelSelection::clear_rejection(const std::filesystem::path& key) {
  std::lock_guard lock(mutex_);
  rejections_.erase(key);
}

std::optional<std::string> ModelSelection::rejection(const std::filesystem::path& key) const {
  std::lock_guard lock(mutex_);
  auto found = rejections_.find(key);
  if (found == rejections_.end()) return std::nullopt;
  return found->second;
}

}  // namespace audio::stt
