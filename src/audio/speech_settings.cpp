#include "audio/speech_settings.h"

#include <unistd.h>

#include "audio/speech_device.h"

namespace audio::stt {
namespace {

constexpr std::string_view kEngineKey = "speech_engine";
constexpr std::string_view kKeepLoadedKey = "keep_speech_model_loaded";

// The kernel reports the installed memory less what firmware, the kernel and integrated graphics
// keep: a 16 GB machine shows 14.5–15.6 GiB, the next size down (12 GB) less than 12.
constexpr uint64_t kLargeMemoryBytes = 14ull << 30;

std::optional<std::string_view> stored_name(const core::Json& settings, std::string_view key) {
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_string()) return std::nullopt;
  return it->get_ref<const std::string&>();
}

}  // namespace

std::string_view keep_loaded_name(KeepModelLoaded keep) {
  switch (keep) {
    case KeepModelLoaded::always: return "always";
    case KeepModelLoaded::fifteen_minutes: return "15m";
    case KeepModelLoaded::five_minutes: return "5m";
  }
  return "always";
}

std::optional<KeepModelLoaded> keep_loaded_from_name(std::string_view name) {
  for (auto keep : {KeepModelLoaded::always, KeepModelLoaded::fifteen_minutes, KeepModelLoaded::five_minutes}) {
    if (keep_loaded_name(keep) == name) return keep;
  }
  return std::nullopt;
}

std::optional<std::chrono::minutes> keep_loaded_for(KeepModelLoaded keep) {
  switch (keep) {
    case KeepModelLoaded::always: return std::nullopt;
    case KeepModelLoaded::fifteen_minutes: return std::chrono::minutes(15);
    case KeepModelLoaded::five_minutes: return std::chrono::minutes(5);
  }
  return std::nullopt;
}

KeepModelLoaded default_keep_loaded(std::optional<uint64_t> total_memory_bytes) {
  return total_memory_bytes && *total_memory_bytes >= kLargeMemoryBytes ? KeepModelLoaded::always
                                                                        : KeepModelLoaded::fifteen_minutes;
}

std::optional<uint64_t> total_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

SpeechSettings read_speech_settings(const core::SettingsFile& file, KeepModelLoaded keep_default) {
  const core::Json stored = file.read();
  SpeechSettings settings{.engine = EngineSetting::automatic, .keep_loaded = keep_default};
  if (auto name = stored_name(stored, kEngineKey)) {
    if (auto engine = engine_setting_from_name(*name)) settings.engine = *engine;
  }
  if (auto name = stored_name(stored, kKeepLoadedKey)) {
    if (auto keep = keep_loaded_from_name(*name)) settings.keep_loaded = *keep;
  }
  return settings;
}

SpeechSettings read_speech_settings(const core::SettingsFile& file) {
  return read_speech_settings(file, default_keep_loaded(total_memory_bytes()));
}

core::Status save_engine_setting(const core::SettingsFile& file, EngineSetting engine) {
  return file.set(kEngineKey, std::string(engine_setting_name(engine)));
}

core::Status save_keep_loaded(const core::SettingsFile& file, KeepModelLoaded keep) {
  return file.set(kKeepLoadedKey, std::string(keep_loaded_name(keep)));
}

SpeechEngineKind engine_in_use(const core::SettingsFile& file) {
  return choose_engine(effective_engine_setting(read_speech_settings(file).engine), user_language(), gpu_available());
}

ModelDownloader& downloader_in_use() { return ModelDownloader::for_engine(engine_in_use()); }

}  // namespace audio::stt
