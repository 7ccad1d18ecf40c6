#pragma once
// Side products (capture fallbacks, frames handed to OCR, focus shots) go into a folder only this
// user can enter: a predictable name in a shared folder such as /tmp lets another local user
// plant a link there and have us write through it.
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace core {

// $XDG_RUNTIME_DIR/tavro-lite, else a folder made once per process with mkdtemp under the
// temporary folder; mode 0700, owned by us and not a link (checked every time, so a folder that
// was swapped or opened up meanwhile is refused rather than used).
[[nodiscard]] Result<std::filesystem::path> private_runtime_dir();

// A file created new in that folder (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600) and closed again,
// ready for a child process to write or for us to fill; removed when the owner goes.
class PrivateFile {
 public:
  // `name` is a plain file name; an existing file of that name is an error, never reused.
  [[nodiscard]] static Result<PrivateFile> create(std::string_view name);
  PrivateFile(PrivateFile&& other) noexcept;
  PrivateFile& operator=(PrivateFile&& other) noexcept;
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;
  ~PrivateFile();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Keeps the file when the owner goes.
  void keep() { path_.clear(); }

 private:
  explicit PrivateFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Writes `bytes` into a new private file (as above) and keeps it open only for the write.
[[nodiscard]] Result<PrivateFile> write_private_file(std::string_view name, std::string_view bytes);

}  // namespace core
