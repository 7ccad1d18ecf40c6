#pragma once
// whisper.cpp reports why a call failed only in its log, not in the return value. Its log is
// routed into ours, and the error lines of the current call are kept (per thread) so a failure
// message can say what went wrong.
#include <string>

namespace audio::stt::whisper_log {

// Routes whisper.cpp's and ggml's log lines to the "tavro_lib::whisper" logger. Idempotent.
void install();

// Forgets the error lines this thread collected so far.
void clear_errors();

// The error lines logged on this thread since clear_errors(), joined by "; "; empty when none.
[[nodiscard]] std::string errors();

}  // namespace audio::stt::whisper_log
