#include "app/loop/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/private_files.h"
#include "core/text_utf8.h"
#include "core/time.h"

namespace app {

std::optional<std::filesystem::path> debug_log_path() {
  const char* flag = std::getenv(kDebugLogVariable.data());
  if (flag == nullptr || !core::is_valid_utf8(flag)) return std::nullopt;
  auto folder = core::private_runtime_dir();
  if (!folder) return std::nullopt;
  return *folder / kDebugLogFileName;
}

void debug_log(std::string_view message) {
  const auto path = debug_log_path();
  if (!path) return;
  const int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line = "[" + core::rfc3339_utc(std::chrono::system_clock::now()) + "] ";
  line.append(message);
  line += '\n';
  // One write per entry, so lines from two writers never interleave inside a line.
  [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace app
