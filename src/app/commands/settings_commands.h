#pragma once
// The speech choices of the settings panel.
#include "app/commands/commands.h"

namespace app {

// get_speech_settings; set_speech_engine {"engine": "auto" | "whisper" | "parakeet"};
// set_keep_model_loaded {"keep": "always" | "15m" | "5m"}. Each answers the settings as they
// stand afterwards: {"engine", "keep_model_loaded", "engine_in_use"}.
void add_settings_commands(CommandTable& table);

}  // namespace app
