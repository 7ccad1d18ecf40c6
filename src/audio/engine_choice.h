#pragma once
// Which recogniser transcribes. Whisper hears every language but needs a GPU to keep up;
// Parakeet TDT 0.6B v3 is many times faster on a CPU but covers 25 European languages only. So
// "auto" takes Parakeet for a language it covers on a machine without a GPU, else Whisper.
#include <optional>
#include <string>
#include <string_view>

#include "audio/speech_engine.h"

namespace audio::stt {

// Replaces the stored setting: "auto", "whisper" or "parakeet". Another value is logged and
// ignored.
inline constexpr const char* kEngineOverrideVariable = "TAVRO_STT_ENGINE";

enum class EngineSetting { automatic, whisper, parakeet };

// "auto" / "whisper" / "parakeet": the stored setting's and the variable's values.
[[nodiscard]] std::string_view engine_setting_name(EngineSetting setting);
[[nodiscard]] std::optional<EngineSetting> engine_setting_from_name(std::string_view name);

// The stored setting, unless TAVRO_STT_ENGINE names a valid one.
[[nodiscard]] EngineSetting effective_engine_setting(EngineSetting stored);

// The language of a locale name ("zh_CN.UTF-8" is "zh", "sr_RS@latin" is "sr"), lower case;
// "en" for "C", "POSIX" (with or without a codeset) and the empty name.
[[nodiscard]] std::string locale_language(std::string_view locale);

// The user's language: the locale of LC_ALL, else LC_MESSAGES, else LANG (unset and empty alike
// pass on), as POSIX orders them; "en" when none is set.
[[nodiscard]] std::string user_language();

// Whether Parakeet TDT 0.6B v3 transcribes this language (a code as locale_language gives).
[[nodiscard]] bool parakeet_covers(std::string_view language);

// An explicit setting wins; "auto" is Parakeet when it covers `language` and no GPU back end is
// available, else Whisper.
[[nodiscard]] SpeechEngineKind choose_engine(EngineSetting setting, std::string_view language, bool gpu_available);

}  // namespace audio::stt
