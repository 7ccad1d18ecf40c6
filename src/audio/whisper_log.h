#pragma once
// whisper.cpp reports why a call failed only in its log, not in the return value, and so does
// the Parakeet engine it ships. Their logs are routed into ours, and the error lines of the
// current call are kept (per thread) so a failure message can say what went wrong.
#include <string>

namespace audio::stt::whisper_log {

// Routes whisper.cpp's and ggml's log lines to the "tavro_lib::whisper" logger. Idempotent.
void install();

// Routes libparakeet's log lines to the "tavro_lib::parakeet" logger; from then on ggml's lines
// go there too (both libraries set ggml's one log callback). Idempotent.
void install_parakeet();

// Forgets the error lines this thread collected so far.
void clear_errors();

// The error lines logged on this thread since clear_errors(), joined by "; "; empty when none.
[[nodiscard]] std::string errors();

}  // namespace audio::stt::whisper_log
