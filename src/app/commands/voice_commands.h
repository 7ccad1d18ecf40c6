#pragma once
// The commands of the voice path: the speech model, the listening signal and typed requests.
#include "app/commands/commands.h"

namespace app {

// is_whisper_model_ready, download_whisper_model, activate_voice, send_command.
void add_voice_commands(CommandTable& table);

// The model download with its progress sent to the page; nothing or the failure's message.
[[nodiscard]] boost::asio::awaitable<core::Status> download_speech_model(Application& application);

// At start-up, only when no valid model is on disk: the same download in the background.
void start_model_download_if_missing(Application& application);

}  // namespace app
