#pragma once
// The text the user had selected when a turn starts, so the spoken request can refer to it. On
// X11 that is the PRIMARY selection, read directly: no clipboard round trip (which could lose
// the user's clipboard) and no synthetic Ctrl+C (which would interrupt a program running in a
// focused terminal).
#include <chrono>
#include <optional>
#include <string>

#include "platform/process.h"

namespace app {

inline constexpr std::chrono::seconds kSyncTimeout{5};

// Runs the command with its output captured and waits at most `timeout`; past that the child
// (only the one it started) is killed. Nothing when it could not start or did not finish.
[[nodiscard]] std::optional<platform::ProcessResult> output_sync_with_timeout(
    platform::ProcessSpec command, std::chrono::milliseconds timeout = kSyncTimeout);

// The text selected in the frontmost window, untrimmed, as UTF-8 (ill-formed sequences
// replaced) and at most platform::kSelectionByteLimit bytes (a cut is logged). Nothing when no
// text is selected, the selection belongs to another program than the frontmost window's, the
// selection is blank, or its owner does not answer within `timeout`. Blocking (the shortcut
// thread); touches neither the clipboard nor the keyboard, and writes its steps to the debug log.
[[nodiscard]] std::optional<std::string> capture_clipboard_sync(std::chrono::milliseconds timeout = kSyncTimeout);

}  // namespace app
