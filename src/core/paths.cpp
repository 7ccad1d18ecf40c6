#include "core/paths.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace core::paths {

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return "/";
}

std::filesystem::path config_dir() { return home_dir() / ".config" / "tavro"; }

std::filesystem::path data_dir() { return home_dir() / ".tavro-lite"; }

}  // namespace core::paths
