#include "audio/engine_choice.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <locale>

#include <boost/algorithm/string/case_conv.hpp>

#include "core/log.h"

namespace audio::stt {
namespace {

constexpr std::string_view kEnglish = "en";

// The languages Parakeet TDT 0.6B v3 was trained and published for.
constexpr std::array<std::string_view, 25> kParakeetLanguages = {
    "bg", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr", "hr", "hu", "it",
    "lt", "lv", "mt", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "uk",
};

}  // namespace

std::string_view engine_setting_name(EngineSetting setting) {
  switch (setting) {
    case EngineSetting::whisper: return "whisper";
    case EngineSetting::parakeet: return "parakeet";
    case EngineSetting::automatic: break;
  }
  return "auto";
}

std::optional<EngineSetting> engine_setting_from_name(std::string_view name) {
  for (auto setting : {EngineSetting::automatic, EngineSetting::whisper, EngineSetting::parakeet}) {
    if (name == engine_setting_name(setting)) return setting;
  }
  return std::nullopt;
}

EngineSetting effective_engine_setting(EngineSetting stored) {
  const char* value = std::getenv(kEngineOverrideVariable);
  if (value == nullptr || *value == '\0') return stored;
  if (auto setting = engine_setting_from_name(value)) return *setting;
  core::log::logger(core::log::target::audio)
      .warn("Ignoring {}={}: expected \"auto\", \"whisper\" or \"parakeet\"; the setting \"{}\" stays",
            kEngineOverrideVariable, value, engine_setting_name(stored));
  return stored;
}

std::string locale_language(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  std::string language(locale.substr(0, locale.find_first_of("_.@")));
  boost::algorithm::to_lower(language, std::locale::classic());
  if (language.empty() || language == "c" || language == "posix") return std::string(kEnglish);
  return language;
}

std::string user_language() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return locale_language(value);
  }
  return std::string(kEnglish);
}

bool parakeet_covers(std::string_view language) {
  return std::ranges::find(kParakeetLanguages, language) != kParakeetLanguages.end();
}

SpeechEngineKind choose_engine(EngineSetting setting, std::string_view language, bool gpu_available) {
  switch (setting) {
    case EngineSetting::whisper: return SpeechEngineKind::whisper;
    case EngineSetting::parakeet: return SpeechEngineKind::parakeet;
    case EngineSetting::automatic: break;
  }
  return parakeet_covers(language) && !gpu_available ? SpeechEngineKind::parakeet : SpeechEngineKind::whisper;
}

}  // namespace audio::stt
