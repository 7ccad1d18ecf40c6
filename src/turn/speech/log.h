#pragma once
#include <string_view>

namespace tts {

// Every line about speech output goes to this target.
inline constexpr std::string_view kLogTarget = "tavro_lib::tts";

}  // namespace tts
