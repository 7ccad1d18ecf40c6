#pragma once
// The whisper.cpp parameters of every transcription, in one place so a benchmark can run the
// bare library call with exactly what the recogniser uses.
#include <whisper.h>

namespace audio::stt {

inline constexpr const char* kEnglishPrompt =
    "The user is talking to Tavro about their screen — window, tab, button, document, cursor, Figma, Chrome, Slack, "
    "dock.";
inline constexpr const char* kMultilingualPrompt =
    "Tavro, Figma, Chrome, Slack. 屏幕、窗口、按钮、文档、鼠标、标题、段落。 Screen, window, button, document, cursor.";

// The available processors, at most 8; 4 when unknown.
[[nodiscard]] int transcription_threads();

// Beam search (2, patience 1.0), token timestamps, no context carried between calls, blank and
// non-speech tokens suppressed, temperature 0.0 rising by 0.2 on fallback. English-only models
// are told "en" and an English prompt; multilingual ones detect the language and get a prompt
// that mixes scripts, so Chinese speech is not forced into English.
[[nodiscard]] whisper_full_params transcription_params(bool multilingual);

}  // namespace audio::stt
