#pragma once
// The clipboard, the download folder and the file manager, as the GTK shell reaches them. Each
// function runs on the GTK main thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace platform::desktop_gtk {

[[nodiscard]] ClipboardStatus set_clipboard_text(std::string text);
[[nodiscard]] ClipboardStatus set_clipboard_png(std::vector<std::uint8_t> png);
[[nodiscard]] std::optional<std::filesystem::path> download_dir();
void reveal_file(const std::filesystem::path& file);

}  // namespace platform::desktop_gtk
