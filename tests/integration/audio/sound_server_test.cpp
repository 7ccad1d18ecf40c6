// The private sound server every audio test stands on: several start side by side even on a
// desktop's session bus, a failed start says what the daemon reported, and a suite whose server
// cannot start fails its tests rather than having them counted as skipped.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <boost/algorithm/string/replace.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/pulse_session.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

TEST(SoundServer, ServersStartSideBySideOnADesktopSessionBus) {
  // A session bus such as every desktop terminal has; a daemon on it claims a name only one
  // process may own.
  tavro_test::TempHome home;
  const fs::path bus = home.path() / "bus";
  platform::ProcessSpec daemon;
  daemon.program = "setpriv";
  daemon.args = {"--pdeathsig", "TERM", "--", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                 "--address=unix:path=" + bus.string()};
  auto bus_daemon = platform::spawn(daemon);
  ASSERT_TRUE(bus_daemon) << bus_daemon.error();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(bus)) {
    ASSERT_FALSE((*bus_daemon)->finished()) << "dbus-daemon exited at start";
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "dbus-daemon did not listen";
    std::this_thread::sleep_for(20ms);
  }
  tavro_test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus.string());

  auto first = tavro_test::PulseSession::start();
  ASSERT_TRUE(first) << first.error();
  tavro_test::PulseSession::Options options;
  options.sink_name = "tavro_second_sink";
  auto second = tavro_test::PulseSession::start(options);
  ASSERT_TRUE(second) << second.error();
}

TEST(SoundServer, AFailedStartCarriesTheDaemonsOwnErrors) {
  tavro_test::PulseSession::Options options;
  options.sink_name = "two words";  // the daemon cannot parse this as a module argument
  auto session = tavro_test::PulseSession::start(options);
  ASSERT_FALSE(session);
  EXPECT_THAT(session.error(), HasSubstr("Failed to load module \"module-null-sink\""));
}

// Also run by the next test in a child process where no server can start.
class SuiteServer : public tavro_test::WithSoundServer {};

TEST_F(SuiteServer, IsTheServerTheTestsReach) {
  platform::ProcessSpec info;
  info.program = "pactl";
  info.args = {"info"};
  info.stdout_mode = platform::Output::Capture;
  info.stderr_mode = platform::Output::Capture;
  auto answered = platform::run_checked(info);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_THAT(answered->stdout_text, HasSubstr(pulse_->folder().string()));
}

TEST(SoundServer, ASuiteWhoseServerCannotStartFailsItsTestsInsteadOfSkippingThem) {
  platform::ProcessSpec suite;
  suite.program = fs::read_symlink("/proc/self/exe").string();
  suite.args = {"--gtest_filter=SuiteServer.*"};
  suite.env = {{"PATH", "/nonexistent"}};  // no pulseaudio to start
  suite.stdout_mode = platform::Output::Capture;
  suite.timeout = 60s;
  auto ran = platform::run(suite);
  ASSERT_TRUE(ran) << ran.error();
  // CTest counts a test whose output holds GoogleTest's skip mark as skipped, whatever its exit
  // status: the mark is renamed before any of the child's output can reach ours.
  std::string output = ran->stdout_text;
  boost::algorithm::replace_all(output, "[  SKIPPED ]", "[ skipped ]");
  EXPECT_FALSE(ran->status.success());
  EXPECT_THAT(output, HasSubstr("[  FAILED  ] SuiteServer.IsTheServerTheTestsReach"));
  EXPECT_THAT(output, HasSubstr("PulseAudio is not installed"));
  EXPECT_THAT(output, Not(HasSubstr("[ skipped ]")));
}

}  // namespace
