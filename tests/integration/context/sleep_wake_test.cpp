// The sleep/wake listener on a private bus with a stand-in for logind: the pause flag is set at
// once before sleep and cleared after the resume delay, and background capture skips its ticks
// meanwhile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "context/background/background.h"
#include "context/background/sleep_wake.h"
#include "core/runtime.h"
#include "support/log_capture.h"
#include "support/waiting.h"
#include "system_bus_fixture.h"

namespace {

namespace sw = context::sleep_wake;
using namespace std::chrono_literals;
using tavro_test::LogCapture;

using tavro_test::eventually;
using tavro_test::ready;

// Exact log lines the tests search for and count; a change in their wording makes the checks fail
// without any change in behaviour.
constexpr char kSleeping[] = "info System going to sleep — pausing background capture & extraction";
constexpr char kResumed[] = "info Background capture & extraction resumed after wake delay";

class SleepWake : public testing::Test {
 protected:
  // Points the listener at the private bus instead of the system bus, with the resume delay under
  // test.
  sw::ListenerOptions options(std::chrono::milliseconds delay) {
    return {.bus = {.bus_address = bus_.address()}, .resume_delay = delay};
  }

  LogCapture log_{"tavro_lib::sleep_wake"};  // before the listener's thread, gone after it
  bus_test::PrivateBus bus_;
  // The same flag object is handed to the listener and to background capture, so a store by one is
  // seen by the other.
  sw::PauseFlag paused_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(SleepWake, SleepPausesAtOnceAndWakeResumesAfterTheDelay) {
  // A 1.5 s delay leaves a wide gap between the wake log line and the flag clearing, so the test
  // can see the flag still set in between.
  auto handle = sw::start_sleep_wake_listener(paused_, options(1500ms));
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_TRUE(log_.contains("info Registered for logind sleep/wake notifications (PrepareForSleep)"));
  // Created after the listener reported registration, and owning logind's name, so its signals are
  // the ones the listener accepts.
  bus_test::LogindStandIn logind(bus_.address(), true);

  logind.prepare_for_sleep(true);
  ASSERT_TRUE(eventually([&] { return paused_->load(); }));
  EXPECT_TRUE(log_.contains(kSleeping));

  logind.prepare_for_sleep(false);
  ASSERT_TRUE(eventually([&] {
    return log_.contains("info System woke up — waiting 1.5s before resuming capture (display stabilization)");
  }));
  // The wake line appears as soon as the wake signal is handled; the flag must still be set then,
  // because clearing waits for the delay.
  EXPECT_TRUE(paused_->load()) << "resumed before the delay";
  ASSERT_TRUE(eventually([&] { return !paused_->load(); }));
  EXPECT_TRUE(log_.contains(kResumed));

  // Moving the handle into an optional and resetting it destroys it here, while log_ still exists,
  // so the exit line can be checked.
  std::optional<sw::SleepWakeHandle> dropped(std::move(*handle));
  dropped.reset();
  EXPECT_TRUE(log_.contains("info Sleep/wake run loop exited"));
}

TEST_F(SleepWake, ASleepWithinTheWakeDelayKeepsThePauseUntilItsOwnWake) {
  auto handle = sw::start_sleep_wake_listener(paused_, options(300ms));
  ASSERT_TRUE(handle) << handle.error();
  bus_test::LogindStandIn logind(bus_.address(), true);

  // The second sleep arrives well inside the first wake's 300 ms delay, so that wake's pending
  // resume must not clear the flag.
  logind.prepare_for_sleep(true);
  logind.prepare_for_sleep(false);
  logind.prepare_for_sleep(true);
  // Two sleep lines show both sleep signals were handled before the timing check starts.
  ASSERT_TRUE(eventually([&] { return std::ranges::count(log_.lines(), kSleeping) == 2; }));
  std::this_thread::sleep_for(1s);  // well past the first wake's delay
  EXPECT_TRUE(paused_->load());
  EXPECT_FALSE(log_.contains(kResumed));

  logind.prepare_for_sleep(false);
  EXPECT_TRUE(eventually([&] { return !paused_->load(); }));
}

TEST_F(SleepWake, OnlyTheOwnerOfLogindsNameIsHeard) {
  auto handle = sw::start_sleep_wake_listener(paused_, options(100ms));
  ASSERT_TRUE(handle) << handle.error();
  bus_test::LogindStandIn impostor(bus_.address(), false);
  bus_test::LogindStandIn logind(bus_.address(), true);

  // The impostor's connection never claimed logind's name, so its sleep signal must be ignored;
  // the owner's wake then resumes and logs kResumed while no sleep line is ever written.
  impostor.prepare_for_sleep(true);
  logind.prepare_for_sleep(false);
  ASSERT_TRUE(eventually([&] { return log_.contains(kResumed); }));
  EXPECT_FALSE(log_.contains(kSleeping));
}

TEST_F(SleepWake, WithoutABusTheListenerDoesNotStart) {
  // The socket path cannot exist, so connecting fails; start returns the error and the flag stays
  // false.
  auto handle = sw::start_sleep_wake_listener(
      paused_, {.bus = {.bus_address = "unix:path=/nonexistent/tavro-bus"}, .resume_delay = 100ms});
  ASSERT_FALSE(handle);
  EXPECT_THAT(handle.error(), testing::HasSubstr("Cannot connect to the system bus"));
  EXPECT_FALSE(paused_->load());
}

TEST_F(SleepWake, BackgroundCaptureSkipsItsTicksWhilePaused) {
  LogCapture capture_log("tavro_lib::background");
  core::Runtime runtime(2);
  std::atomic<int> captured{0};
  context::background::BackgroundSources sources;
  sources.period = 20ms;
  // Counts every call and returns 100 bytes of 1; ensure_ocr always reports failure.
  sources.capture = [&](core::Runtime&) {
    ++captured;
    return ready(core::Result<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(100, 1)));
  };
  sources.ensure_ocr = [] { return ready(core::Result<std::filesystem::path>(core::fail("none"))); };
  context::background::BackgroundCapture capture(runtime, sources);
  runtime.spawn(std::move(*capture.start(paused_)));
  auto handle = sw::start_sleep_wake_listener(paused_, options(1s));
  ASSERT_TRUE(handle) << handle.error();
  bus_test::LogindStandIn logind(bus_.address(), true);
  // At least three captures at a 20 ms period show the loop is running before sleep is signalled.
  ASSERT_TRUE(eventually([&] { return captured.load() >= 3; }));

  logind.prepare_for_sleep(true);
  ASSERT_TRUE(eventually([&] { return paused_->load(); }));
  std::this_thread::sleep_for(100ms);  // a capture already under way when the flag was set ends
  const int before_sleep = captured.load();
  const std::size_t frames = capture.snapshot_frames().size();
  std::this_thread::sleep_for(500ms);  // 25 ticks
  EXPECT_EQ(captured.load(), before_sleep);
  EXPECT_EQ(capture.snapshot_frames().size(), frames);

  logind.prepare_for_sleep(false);
  // Exactly one wake line marks the moment the wake was handled; with a 1 s delay no capture may
  // have run yet at this point.
  ASSERT_TRUE(eventually([&] { return std::ranges::count_if(log_.lines(), [](const std::string& l) {
                                         return l.starts_with("info System woke up");
                                       }) == 1; }));
  EXPECT_EQ(captured.load(), before_sleep) << "captured again before the resume delay was over";
  // Once the delay passes, ticks produce captures again.
  ASSERT_TRUE(eventually([&] { return captured.load() > before_sleep; }));
  // Stops the loop and waits for its stop line in the background log.
  capture.stop();
  EXPECT_TRUE(eventually([&] { return capture_log.contains("info Background capture loop stopped"); }));
}

}  // namespace
