#include "core/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/uuid.h"

namespace core {
namespace {

std::string os_error(int code) { return std::system_category().message(code); }

class TempBeside {
 public:
  explicit TempBeside(std::filesystem::path path) : path_(std::move(path)) {}
  TempBeside(const TempBeside&) = delete;
  TempBeside& operator=(const TempBeside&) = delete;
  ~TempBeside() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void committed() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

Status replace_file(const std::filesystem::path& target, std::string_view bytes) {
  return replace_file(target, std::span<const std::string_view>(&bytes, 1));
}

Status replace_file(const std::filesystem::path& target, std::span<const std::string_view> pieces, Flush flush) {
  std::filesystem::path temp = target;
  temp += fmt::format(".{}.tmp", new_uuid_v4().substr(0, 8));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error(errno));
  TempBeside guard(temp);
  Status written;
  for (std::string_view piece : pieces) {
    if (written) written = write_all(fd, piece);
  }
  if (written && flush == Flush::to_disk && ::fsync(fd) != 0) written = fail(os_error(errno));
  if (::close(fd) != 0 && written) written = fail(os_error(errno));
  if (!written) return written;
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(os_error(errno));
  guard.committed();
  return {};
}

}  // namespace core
