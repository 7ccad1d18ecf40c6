#pragma once
// The text the user has selected in any program: X11 keeps it as the PRIMARY selection, owned by
// the program that holds the selection and handed out on request. Reading it needs no clipboard
// round trip and no synthetic keystroke, so neither the clipboard nor the focused program is
// touched.
#include <chrono>
#include <optional>
#include <string>

#include "core/result.h"

namespace platform {

// What reading the selection found.
struct SelectionText {
  // Nothing when no program owns the selection or its owner offers no text.
  std::optional<std::string> text;
};

// Asks the owner for the selection as UTF-8 (Latin-1 text is converted) on a connection of its
// own, so it never waits on the caller's main loop, and gives up after `timeout` (an owner that
// does not answer). Fails without a display, on the time-out, or when the owner breaks off.
// Blocking; any thread.
[[nodiscard]] core::Result<SelectionText> read_primary_selection(std::chrono::milliseconds timeout);

}  // namespace platform
