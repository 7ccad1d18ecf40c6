#pragma once
// Factory for the GTK 3 + WebKitGTK shell. Kept free of GTK headers so app/main.cpp and the
// core never see them.
#include <memory>

#include "platform/shell.h"

namespace platform {

// Initialises Xlib threading and GTK; fails when there is no display to open.
[[nodiscard]] core::Result<std::unique_ptr<Shell>> create_gtk_shell(int argc, char** argv);

}  // namespace platform
