#pragma once
// Finding the desktop entry (.desktop file) of a running window's application. Only for
// src/platform/linux.
#include <optional>
#include <string>

namespace platform::desktop_entries {

struct WindowClues {
  std::optional<std::string> gtk_application_id;  // _GTK_APPLICATION_ID
  std::optional<std::string> wm_class;            // WM_CLASS class
  std::optional<std::string> wm_instance;         // WM_CLASS instance
  std::optional<std::string> executable;          // the process's executable path
};

struct Entry {
  std::string name;  // localised for the current locale
  std::string id;    // the desktop-file id without ".desktop"
};

// Tries, in order: the GTK application id, the WM_CLASS class and instance as desktop-file ids,
// an entry whose StartupWMClass is the class, an entry whose Exec runs the same executable.
[[nodiscard]] std::optional<Entry> find(const WindowClues& clues);

}  // namespace platform::desktop_entries
