#pragma once
// The text the user has selected in the program they work in: X11 keeps it as the PRIMARY
// selection, owned by the program that holds the selection and handed out on request. Reading it
// needs no clipboard round trip and no synthetic keystroke, so neither the clipboard nor the
// focused program is touched.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "core/result.h"

namespace platform {

// PRIMARY is one for the whole display and outlives the moment: whatever any program selected
// last, minutes ago (a password in a terminal, say), is still there. Only a selection held by
// the frontmost window's own program counts.
enum class SelectionOwner {
  Nobody,           // no program owns the selection
  FrontmostClient,  // the X client of the frontmost window (toolkits own it with a hidden window)
  OtherClient,      // any other program, or no window is frontmost: its text is never asked for
};

// More than this is not read: the text is cut at a character boundary at or below it.
inline constexpr std::size_t kSelectionByteLimit = 1024 * 1024;

struct SelectionText {
  SelectionOwner owner = SelectionOwner::Nobody;
  // The bytes as the frontmost client offered them (Latin-1 STRING converted to UTF-8); they may
  // be ill-formed UTF-8. Nothing unless `owner` is FrontmostClient and it offers text.
  std::optional<std::string> text;
  bool cut = false;  // the owner offered more than kSelectionByteLimit
};

// Asks the frontmost window's client for the selection on a connection of its own, so it never
// waits on the caller's main loop, and gives up after `timeout` (an owner that does not answer
// or stops half-way through a transfer). Fails without a display, on the time-out, or when the
// owner breaks off. Blocking; any thread.
[[nodiscard]] core::Result<SelectionText> read_frontmost_selection(std::chrono::milliseconds timeout);

}  // namespace platform
