#pragma once
// Ctrl+G as a global shortcut with both press and release, which GTK-level keybinding libraries
// don't report: a passive grab on the root window, read on a thread with its own connection.
#include <functional>
#include <memory>

#include "core/result.h"
#include "platform/shell.h"

namespace platform {

class GlobalShortcut {
 public:
  virtual ~GlobalShortcut() = default;  // releases the grab and joins the thread
};

// Grabs Ctrl+G (with every Caps Lock / Num Lock combination). Fails when another client holds
// the grab or the display cannot be opened.
[[nodiscard]] core::Result<std::unique_ptr<GlobalShortcut>> grab_ctrl_g(std::function<void(KeyState)> handler);

}  // namespace platform
