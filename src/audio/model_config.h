#pragma once
// Which speech model file to use: a custom one (TAVRO_WHISPER_MODEL or the recogniser's
// explicit path), never touched by us, or the first valid managed one in the models directory.
// Built fresh for every question; cheap.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "audio/model_selection.h"
#include "core/result.h"

struct whisper_context;

namespace audio::stt {

inline constexpr const char* kModelOverrideVariable = "TAVRO_WHISPER_MODEL";

using WhisperContext = std::shared_ptr<whisper_context>;

// The model named by TAVRO_WHISPER_MODEL; an empty value counts as unset, like every other
// variable of ours.
[[nodiscard]] std::optional<std::filesystem::path> model_override_from_env();

class ModelConfig {
 public:
  // Reads TAVRO_WHISPER_MODEL and HOME; shares the process-wide downloader's selection.
  [[nodiscard]] static core::Result<ModelConfig> from_env();
  // The same with the selection of another downloader (tests run several side by side).
  [[nodiscard]] static core::Result<ModelConfig> from_env(std::shared_ptr<ModelSelection> selection);

  // ~/.tavro-lite/models; empty when HOME is unknown and a custom model is configured.
  [[nodiscard]] const std::filesystem::path& models_dir() const { return models_dir_; }

  // The explicit path when one is recorded, else the override, else nothing.
  [[nodiscard]] std::optional<std::filesystem::path> configured_path() const;

  // The model to load; nothing when no managed model is present; an error for a refused or
  // invalid custom model, or for a refused managed model that masks the ones after it.
  [[nodiscard]] core::Result<std::optional<std::filesystem::path>> resolve() const;

  // The refused managed model a download should replace; never a custom model.
  [[nodiscard]] std::optional<std::filesystem::path> retry_target() const;

  // "Whisper could not initialize {path}: {error}. {advice}" for a refused file.
  [[nodiscard]] std::optional<std::string> rejection(const std::filesystem::path& path) const;

  // Validates the file and creates a whisper.cpp context without state on this thread. Any
  // failure refuses the file for the rest of the process (or until a download replaces it).
  [[nodiscard]] core::Result<WhisperContext> load(const std::filesystem::path& path) const;

  [[nodiscard]] const std::shared_ptr<ModelSelection>& selection() const { return selection_; }

 private:
  ModelConfig(std::filesystem::path models_dir, std::optional<std::filesystem::path> override_path,
              std::shared_ptr<ModelSelection> selection);

  std::filesystem::path models_dir_;
  std::optional<std::filesystem::path> override_;
  std::shared_ptr<ModelSelection> selection_;
};

}  // namespace audio::stt
