#include "core/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFolderName = "tavro-lite";

std::string system_error() { return std::strerror(errno); }

// Ours, a real folder, nobody else let in.
Status check_private(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return fail(fmt::format("Cannot use the private folder {}: {}", folder.string(), system_error()));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return fail(fmt::format("Cannot use the private folder {}: it is not a folder only this user can open",
                            folder.string()));
  }
  return {};
}

Result<fs::path> under_runtime_dir(const char* runtime) {
  const fs::path folder = fs::path(runtime) / kFolderName;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("Cannot create the private folder {}: {}", folder.string(), system_error()));
  }
  if (auto ok = check_private(folder); !ok) return fail(ok.error());
  return folder;
}

Result<fs::path> made_once() {
  static std::mutex mutex;
  static std::optional<fs::path> made;
  std::lock_guard lock(mutex);
  if (!made) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "tavro-lite-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return fail(fmt::format("Cannot create a private folder under {}: {}", base.string(), system_error()));
    }
    made = pattern;
  }
  if (auto ok = check_private(*made); !ok) return fail(ok.error());
  return *made;
}

}  // namespace

Result<fs::path> private_runtime_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    struct stat info {};
    // A runtime folder that is missing or not ours is not the session's: use our own instead.
    if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) {
      return under_runtime_dir(runtime);
    }
  }
  return made_once();
}

Result<PrivateFile> PrivateFile::create(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    return fail(fmt::format("Invalid private file name: {}", name));
  }
  auto folder = private_runtime_dir();
  if (!folder) return fail(folder.error());
  fs::path path = *folder / fs::path(std::string(name));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("Cannot create {}: {}", path.string(), system_error()));
  ::close(fd);
  return PrivateFile(std::move(path));
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

PrivateFile::~PrivateFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<PrivateFile> write_private_file(std::string_view name, std::string_view bytes) {
  auto file = PrivateFile::create(name);
  if (!file) return fail(file.error());
  const int fd = ::open(file->path().c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Cannot write {}: {}", file->path().string(), system_error()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = system_error();
      ::close(fd);
      return fail(fmt::format("Cannot write {}: {}", file->path().string(), why));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return file;
}

}  // namespace core
