#pragma once
// The speech choices of the settings panel: which engine recognises speech, and how long its
// model stays loaded after a use. Stored in the user's settings file; read afresh at each model
// load, so a change takes effect at the next one.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "audio/engine_choice.h"
#include "audio/model_downloader.h"
#include "audio/speech_engine.h"
#include "core/result.h"
#include "core/settings_file.h"

namespace audio::stt {

enum class KeepModelLoaded { always, fifteen_minutes, five_minutes };

// "always", "15m", "5m": the stored form and the commands'.
[[nodiscard]] std::string_view keep_loaded_name(KeepModelLoaded keep);
[[nodiscard]] std::optional<KeepModelLoaded> keep_loaded_from_name(std::string_view name);

// The idle time after which the model is let go; nothing for "always".
[[nodiscard]] std::optional<std::chrono::minutes> keep_loaded_for(KeepModelLoaded keep);

// "always" on a machine with 16 GB or more, else "15m"; an unknown size counts as small.
[[nodiscard]] KeepModelLoaded default_keep_loaded(std::optional<uint64_t> total_memory_bytes);

// The machine's memory as the kernel counts it; nothing when it cannot tell.
[[nodiscard]] std::optional<uint64_t> total_memory_bytes();

struct SpeechSettings {
  EngineSetting engine = EngineSetting::automatic;
  KeepModelLoaded keep_loaded = KeepModelLoaded::always;

  bool operator==(const SpeechSettings&) const = default;
};

// The stored choices; a missing or unusable value reads as its default.
[[nodiscard]] SpeechSettings read_speech_settings(const core::SettingsFile& file, KeepModelLoaded keep_default);
[[nodiscard]] SpeechSettings read_speech_settings(const core::SettingsFile& file = core::SettingsFile::user());

[[nodiscard]] core::Status save_engine_setting(const core::SettingsFile& file, EngineSetting engine);
[[nodiscard]] core::Status save_keep_loaded(const core::SettingsFile& file, KeepModelLoaded keep);

// The engine the next model load uses: TAVRO_STT_ENGINE when set, else the stored choice,
// weighed against the user's language and the speech device.
[[nodiscard]] SpeechEngineKind engine_in_use(const core::SettingsFile& file = core::SettingsFile::user());

// The downloader of that engine's model: what the onboarding model box shows and fetches.
[[nodiscard]] ModelDownloader& downloader_in_use();

}  // namespace audio::stt
