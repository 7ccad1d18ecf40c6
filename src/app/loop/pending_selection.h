#pragma once
// The text that was selected when the turn started: Ctrl+G stores it, the request that ends the
// turn takes it. A leaf lock of its own, so neither side needs the application lock for it.
#include <mutex>
#include <optional>
#include <string>

namespace app {

class PendingSelection {
 public:
  void set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    text_.reset();
  }
  // The stored text, leaving nothing behind.
  [[nodiscard]] std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(text_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
};

}  // namespace app
