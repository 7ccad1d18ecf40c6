#include "audio/model_config.h"

#include <cstdlib>

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>
#include <whisper.h>

#include "audio/model_downloader.h"
#include "audio/model_files.h"
#include "audio/whisper_log.h"
#include "core/text_utf8.h"

namespace audio::stt {
namespace {

constexpr std::string_view kManagedAdvice =
    "Retry the speech model download to replace this managed model. The original file has been retained.";
std::string custom_advice(const EngineModels& engine) {
  return fmt::format(
      "Fix or unset {} / the explicit model path, then restart to recheck it. Custom models are never overwritten "
      "automatically.",
      engine.override_variable);
}

// HOME, else the password database. Unlike core::paths, no fallback to "/": models written
// to the root folder would be lost to the user.
std::optional<std::filesystem::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir != '\0') {
    return entry->pw_dir;
  }
  return std::nullopt;
}

std::string create_context_error() {
  std::string logged = whisper_log::errors();
  return logged.empty() ? "whisper.cpp could not read the model file" : logged;
}

}  // namespace

std::optional<std::filesystem::path> model_override_from_env(SpeechEngineKind engine) {
  const char* value = std::getenv(engine_models(engine).override_variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

ModelConfig::ModelConfig(std::filesystem::path models_dir, std::optional<std::filesystem::path> override_path,
                         std::shared_ptr<ModelSelection> selection, const EngineModels& engine)
    : models_dir_(std::move(models_dir)),
      override_(std::move(override_path)),
      selection_(std::move(selection)),
      engine_(&engine) {}

core::Result<ModelConfig> ModelConfig::from_env() { return from_env(ModelDownloader::global().selection()); }

core::Result<ModelConfig> ModelConfig::from_env(std::shared_ptr<ModelSelection> selection, SpeechEngineKind engine) {
  std::optional<std::filesystem::path> override_path = model_override_from_env(engine);

  std::filesystem::path models_dir;
  if (auto home = home_directory()) {
    models_dir = *home / ".tavro-lite" / "models";
  } else if (!override_path && !selection->explicit_path()) {
    return core::fail("Cannot determine home directory");
  }
  return ModelConfig(std::move(models_dir), std::move(override_path), std::move(selection), engine_models(engine));
}

std::optional<std::filesystem::path> ModelConfig::configured_path() const {
  if (auto explicit_path = selection_->explicit_path()) return explicit_path;
  return override_;
}

std::optional<std::string> ModelConfig::rejection(const std::filesystem::path& path) const {
  auto stored = selection_->rejection(model_path_key(path));
  if (!stored) return std::nullopt;
  return fmt::format("{} could not initialize {}: {}. {}", engine_->display_name, path.string(), *stored,
                     configured_path() ? custom_advice(*engine_) : std::string(kManagedAdvice));
}

core::Result<std::optional<std::filesystem::path>> ModelConfig::resolve() const {
  if (auto custom = configured_path()) {
    if (auto refused = rejection(*custom)) return core::fail(*refused);
    auto valid = validate_model(*custom, minimum_model_bytes(*custom), engine_->display_name);
    if (!valid) {
      return core::fail(fmt::format("Invalid {} override: {}. Fix or unset the override to retry.",
                                    engine_->override_variable, valid.error()));
    }
    return custom;
  }
  for (const auto& managed : engine_->managed) {
    const auto candidate = models_dir_ / managed.file_name;
    if (auto refused = rejection(candidate)) return core::fail(*refused);
    if (validate_model(candidate, managed.minimum_bytes, engine_->display_name)) return std::optional(candidate);
  }
  return std::optional<std::filesystem::path>();
}

std::optional<std::filesystem::path> ModelConfig::retry_target() const {
  if (configured_path()) return std::nullopt;
  for (const auto& managed : engine_->managed) {
    const auto candidate = models_dir_ / managed.file_name;
    if (selection_->rejection(model_path_key(candidate))) return candidate;
  }
  return std::nullopt;
}

core::Status ModelConfig::open_checked(const std::filesystem::path& path, const Opener& open) const {
  if (auto refused = rejection(path)) return core::fail(*refused);

  auto checked_open = [&]() -> core::Status {
    if (auto valid = validate_model(path, minimum_model_bytes(path), engine_->display_name); !valid) {
      return core::fail(valid.error());
    }
    if (!core::is_valid_utf8(path.native())) {
      return core::fail(fmt::format("{} model path is not valid UTF-8: {}", engine_->display_name, path.string()));
    }
    return open(path);
  };

  auto opened = checked_open();
  if (opened) return opened;
  selection_->reject(model_path_key(path), opened.error());
  return core::fail(*rejection(path));
}

core::Result<WhisperContext> ModelConfig::load(const std::filesystem::path& path) const {
  WhisperContext loaded;
  auto opened = open_checked(path, [&](const std::filesystem::path& file) -> core::Status {
    whisper_log::install();
    whisper_log::clear_errors();
    whisper_context_params params = whisper_context_default_params();
    // This build of whisper.cpp has the CPU back end only; asking for a GPU would only add a
    // failed device probe to every load.
    params.use_gpu = false;
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    params.dtw_mem_size = 128 * 1024 * 1024;
    whisper_context* context = whisper_init_from_file_with_params_no_state(file.c_str(), params);
    if (context == nullptr) return core::fail(fmt::format("Failed to load Whisper model: {}", create_context_error()));
    loaded = WhisperContext(context, &whisper_free);
    return {};
  });
  if (!opened) return core::fail(opened.error());
  return loaded;
}

}  // namespace audio::stt
