#pragma once
// Which speech model file an engine uses: a custom one (TAVRO_WHISPER_MODEL or
// TAVRO_PARAKEET_MODEL, or the recogniser's explicit path), never touched by us, or the first
// valid managed one in the models directory. Built fresh for every question; cheap.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/model_files.h"
#include "audio/model_selection.h"
#include "audio/speech_engine.h"
#include "core/result.h"

struct whisper_context;

namespace audio::stt {

using WhisperContext = std::shared_ptr<whisper_context>;

// The model named by the engine's override variable; an empty value counts as unset, like
// every other variable of ours.
[[nodiscard]] std::optional<std::filesystem::path> model_override_from_env(
    SpeechEngineKind engine = SpeechEngineKind::whisper);

class ModelConfig {
 public:
  // Reads TAVRO_WHISPER_MODEL and HOME; shares the process-wide downloader's selection.
  [[nodiscard]] static core::Result<ModelConfig> from_env();
  // The same for `engine` with the selection of another downloader (tests run several side by
  // side; each engine's downloader keeps its own).
  [[nodiscard]] static core::Result<ModelConfig> from_env(std::shared_ptr<ModelSelection> selection,
                                                          SpeechEngineKind engine = SpeechEngineKind::whisper);

  // ~/.tavro-lite/models; empty when HOME is unknown and a custom model is configured.
  [[nodiscard]] const std::filesystem::path& models_dir() const { return models_dir_; }

  [[nodiscard]] const EngineModels& engine() const { return *engine_; }

  // The explicit path when one is recorded, else the override, else nothing.
  [[nodiscard]] std::optional<std::filesystem::path> configured_path() const;

  // The model to load; nothing when no managed model is present; an error for a refused or
  // invalid custom model, or for a refused managed model that masks the ones after it.
  [[nodiscard]] core::Result<std::optional<std::filesystem::path>> resolve() const;

  // The refused managed model a download should replace; never a custom model.
  [[nodiscard]] std::optional<std::filesystem::path> retry_target() const;

  // "Whisper could not initialize {path}: {error}. {advice}" for a refused file ("Parakeet …"
  // for Parakeet's).
  [[nodiscard]] std::optional<std::string> rejection(const std::filesystem::path& path) const;

  // Validates the file, then has `open` create the engine's context from it on this thread.
  // Any failure refuses the file for the rest of the process (or until a download replaces it)
  // and is reported as its rejection.
  using Opener = std::function<core::Status(const std::filesystem::path&)>;
  [[nodiscard]] core::Status open_checked(const std::filesystem::path& path, const Opener& open) const;

  // open_checked with a whisper.cpp context without state.
  [[nodiscard]] core::Result<WhisperContext> load(const std::filesystem::path& path) const;

  [[nodiscard]] const std::shared_ptr<ModelSelection>& selection() const { return selection_; }

 private:
  ModelConfig(std::filesystem::path models_dir, std::optional<std::filesystem::path> override_path,
              std::shared_ptr<ModelSelection> selection, const EngineModels& engine);

  std::filesystem::path models_dir_;
  std::optional<std::filesystem::path> override_;
  std::shared_ptr<ModelSelection> selection_;
  const EngineModels* engine_;
};

}  // namespace audio::stt
