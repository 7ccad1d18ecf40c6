#pragma once
// A private X display for tests that capture, query or draw on a screen: Xvfb of a chosen size,
// optionally with a window manager (EWMH: active window, stacking) and a session bus of its own
// (AT-SPI, GTK). While it lives, DISPLAY (and the bus address) of this process point at it, so
// libraries in the test and the child processes it starts reach this display and no other.
// Everything it started is stopped by process id when it goes, and by the kernel should the
// test process die first (start it from a thread that lives as long as the session).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/result.h"
#include "platform/process.h"
#include "support/scoped_env.h"

namespace tavro_test {

class XSession {
 public:
  struct Options {
    int width = 1920;
    int height = 1080;
    bool window_manager = false;  // openbox
    bool session_bus = false;     // dbus-daemon --session; AT-SPI is activated on it, desktop accessibility off
  };

  [[nodiscard]] static core::Result<std::unique_ptr<XSession>> start(Options options);
  [[nodiscard]] static core::Result<std::unique_ptr<XSession>> start() { return start(Options{}); }
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  [[nodiscard]] const std::string& display() const { return display_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

  // Runs a program against this display (xdotool, xrandr, convert, ...), waiting at most 20 s;
  // fails on a non-zero exit with what it wrote to standard error. Returns standard output.
  [[nodiscard]] core::Result<std::string> run(const std::string& program, std::vector<std::string> args) const;
  // Starts a long-running program (a test window) that is stopped when the session goes.
  [[nodiscard]] core::Result<std::shared_ptr<platform::ChildProcess>> launch(const std::string& program,
                                                                            std::vector<std::string> args);

 private:
  explicit XSession(Options options) : options_(options) {}
  core::Status begin();

  Options options_;
  std::filesystem::path folder_;
  std::string display_;
  std::vector<std::unique_ptr<ScopedEnv>> environment_;
  std::vector<std::shared_ptr<platform::ChildProcess>> helpers_;  // stopped in reverse order
};

// One private display for a whole test suite; a display that does not start fails every test of
// the suite (rather than GoogleTest skipping them).
template <typename Derived>
class WithXSession : public testing::Test {
 protected:
  static XSession::Options options() { return {}; }
  static void SetUpTestSuite() {
    auto started = XSession::start(Derived::options());
    if (started) {
      x_ = std::move(*started);
    } else {
      start_error_ = started.error();
    }
  }
  static void TearDownTestSuite() {
    x_.reset();
    start_error_.clear();
  }
  void SetUp() override { ASSERT_TRUE(x_) << "no X display: " << start_error_; }

  static inline std::unique_ptr<XSession> x_;
  static inline std::string start_error_;
};

}  // namespace tavro_test
