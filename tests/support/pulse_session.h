#pragma once
// A private PulseAudio server for tests that make or hear sound, with no desktop session and no
// session bus, so any number run side by side: its own folder (socket, state, cookie), one null
// sink, no system or user configuration, never idle-exiting. While it lives, this process's
// PULSE_* variables point at it, so libraries in the test and the child processes it starts
// reach this server and no other. Everything it started is stopped by process id when it goes,
// and by the kernel should the test process die first (start it, and record, from a thread that
// lives as long as the session, such as the test's main thread). A silent stream keeps flowing
// into the sink all along: without it the monitor delivers audio in bursts and drops short
// sounds altogether.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/result.h"
#include "platform/process.h"
#include "support/scoped_env.h"

namespace tavro_test {

// The sink's monitor, captured as 16-bit mono samples into a file until stop().
class MonitorRecording {
 public:
  MonitorRecording(std::shared_ptr<platform::ChildProcess> recorder, std::filesystem::path file, int rate);
  ~MonitorRecording();
  MonitorRecording(MonitorRecording&& other) noexcept;
  MonitorRecording(const MonitorRecording&) = delete;
  MonitorRecording& operator=(const MonitorRecording&) = delete;

  // Ends the capture and returns what it heard.
  [[nodiscard]] std::vector<std::int16_t> stop();
  [[nodiscard]] int rate() const { return rate_; }

 private:
  std::shared_ptr<platform::ChildProcess> recorder_;
  std::filesystem::path file_;
  int rate_;
};

// The largest absolute sample value: 0 is digital silence.
[[nodiscard]] int peak(const std::vector<std::int16_t>& samples);

class PulseSession {
 public:
  struct Options {
    std::string sink_name = "tavro_test_sink";
    // A virtual microphone: the sink's monitor becomes the default source.
    bool monitor_as_microphone = false;
  };

  // Starts the server and waits until it answers; fails when PulseAudio is missing, exits or
  // stays silent, with what the daemon wrote about it.
  [[nodiscard]] static core::Result<std::unique_ptr<PulseSession>> start(Options options);
  [[nodiscard]] static core::Result<std::unique_ptr<PulseSession>> start() { return start(Options{}); }
  ~PulseSession();
  PulseSession(const PulseSession&) = delete;
  PulseSession& operator=(const PulseSession&) = delete;

  [[nodiscard]] const std::string& sink() const { return options_.sink_name; }
  [[nodiscard]] std::string monitor_source() const { return options_.sink_name + ".monitor"; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

  // Plays a sound file into the sink and waits until it has been played.
  [[nodiscard]] core::Status play_file(const std::filesystem::path& file);
  // Starts capturing what reaches the sink.
  [[nodiscard]] core::Result<MonitorRecording> record_monitor(int rate = 16000);

 private:
  explicit PulseSession(Options options) : options_(std::move(options)) {}
  core::Status launch();

  Options options_;
  std::filesystem::path folder_;
  std::vector<std::unique_ptr<ScopedEnv>> environment_;
  std::shared_ptr<platform::ChildProcess> daemon_;
  std::shared_ptr<platform::ChildProcess> keep_alive_;
  int recordings_ = 0;
};

// One private sound server for a whole test suite. A server that does not start fails every
// test of the suite: a failure inside SetUpTestSuite would instead have GoogleTest skip them,
// and CTest count them as skipped rather than failed.
class WithSoundServer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = tavro_test::PulseSession::start();
    if (started) {
      pulse_ = std::move(*started);
    } else {
      start_error_ = started.error();
    }
  }
  static void TearDownTestSuite() {
    pulse_.reset();
    start_error_.clear();
  }
  void SetUp() override { ASSERT_TRUE(pulse_) << "no sound server: " << start_error_; }

  static inline std::unique_ptr<tavro_test::PulseSession> pulse_;
  static inline std::string start_error_;
};

}  // namespace tavro_test
