// Background capture: on a private Xvfb with the built OCR program (a static screen is read once,
// a changed one again), and with stand-ins at the capture and OCR seams for the bounds of the
// frame ring and the text queue, the start rules and the OCR files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "context/background/background.h"
#include "context/ocr/ocr.h"
#include "context/capture/screenshot.h"
#include "core/runtime.h"
#include "ocr_test_support.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/waiting.h"
#include "support/x_session.h"

namespace {

namespace bg = context::background;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavro_test::LogCapture;
using tavro_test::ScopedEnv;

using tavro_test::eventually;
using tavro_test::ready;

template <typename T>
T await(core::Runtime& runtime, boost::asio::awaitable<T> work) {
  return tavro_test::await_on(runtime, std::move(work));
}

bool logged(const LogCapture& log, const std::string& line) { return log.contains(line); }

// ---- on a real screen ----

class BackgroundOnScreen : public tavro_test::WithXSession<BackgroundOnScreen> {
 protected:
  // Black words on white over the whole root window: a bitmap drawn by ImageMagick, set as the
  // desktop background.
  void show_words(const std::string& words) {
    const fs::path bitmap = x_->folder() / "screen.xbm";
    auto drawn = x_->run("convert", {"-size", "1920x1080", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "64",
                                     "-fill", "black", "-annotate", "+200+300", words, "-threshold", "50%",
                                     bitmap.string()});
    ASSERT_TRUE(drawn) << drawn.error();
    auto shown = x_->run("xsetroot", {"-bitmap", bitmap.string(), "-fg", "black", "-bg", "white"});
    ASSERT_TRUE(shown) << shown.error();
  }

  core::Runtime runtime_{2};
};

TEST_F(BackgroundOnScreen, AStaticScreenIsReadOnceAndAChangedOneAgain) {
  LogCapture log("tavro_lib::background");
  ScopedEnv helper(context::ocr::kHelperVariable, ocr_test::built_helper().string());
  show_words("Quarterly revenue chart");

  std::atomic<int> recognitions{0};
  bg::BackgroundSources sources;
  sources.period = 300ms;
  sources.recognize = [&recognitions](core::Runtime& runtime, fs::path image) {
    ++recognitions;
    return context::ocr::recognize_text(runtime, std::move(image));
  };
  bg::BackgroundCapture capture(runtime_, sources);
  runtime_.spawn(std::move(*capture.start(nullptr)));

  ASSERT_TRUE(eventually([&] { return capture.snapshot_frames().size() >= 4; }));
  EXPECT_EQ(recognitions.load(), 1);
  EXPECT_TRUE(logged(log, "info OCR helper ready"));
  EXPECT_TRUE(logged(log, "debug Frame unchanged, skipping OCR"));
  const auto frames = capture.snapshot_frames();
  EXPECT_THAT(frames[0].ocr_text, testing::HasSubstr("Quarterly revenue chart"));
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].jpeg, frames[0].jpeg) << "frame " << i << " of an unchanged screen";
    EXPECT_EQ(frames[i].ocr_text, "") << "frame " << i;
  }
  auto entries = capture.drain_ocr_queue();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_THAT(entries[0].text, testing::HasSubstr("Quarterly revenue chart"));
  EXPECT_EQ(entries[0].timestamp, frames[0].timestamp);

  show_words("Invoice overdue notice");
  ASSERT_TRUE(eventually([&] {
    entries = capture.drain_ocr_queue();
    return !entries.empty();
  }));
  EXPECT_THAT(entries[0].text, testing::HasSubstr("Invoice overdue notice"));
  EXPECT_EQ(recognitions.load(), 2);

  capture.stop();
  EXPECT_TRUE(eventually([&] { return logged(log, "info Background capture loop stopped"); }));
}

// Skipping the encode for unchanged pixels must give exactly the bytes a fresh capture gives.
TEST_F(BackgroundOnScreen, TheMemoReusesAJpegOnlyWhileThePixelsStayTheSame) {
  show_words("Same pixels");
  auto memo = std::make_shared<context::screenshot::MainDisplayMemo>();
  auto first = await(runtime_, context::screenshot::capture_display_jpeg(runtime_, memo));
  ASSERT_TRUE(first) << first.error();
  auto again = await(runtime_, context::screenshot::capture_display_jpeg(runtime_, memo));
  auto fresh = await(runtime_, context::screenshot::capture_display_jpeg(runtime_));
  ASSERT_TRUE(again && fresh);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(*fresh, *first);

  show_words("Other pixels");
  auto changed = await(runtime_, context::screenshot::capture_display_jpeg(runtime_, memo));
  auto changed_fresh = await(runtime_, context::screenshot::capture_display_jpeg(runtime_));
  ASSERT_TRUE(changed && changed_fresh);
  EXPECT_NE(*changed, *first);
  EXPECT_EQ(*changed, *changed_fresh);
}

// ---- with stand-ins at the seams ----

// A frame of 4000 bytes whose first bytes carry its number (so its change hash differs).
std::vector<std::uint8_t> numbered_frame(int number) {
  std::vector<std::uint8_t> frame(4000, 0x55);
  const std::string text = std::to_string(number) + ";";
  std::copy(text.begin(), text.end(), frame.begin());
  return frame;
}

// What the stand-in OCR program reads off a numbered frame's file: "words N", blank for every
// tenth frame.
std::string text_of_frame_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string number;
  std::getline(in, number, ';');
  return std::stoi(number) % 10 == 0 ? "  \n" : "words " + number + "\n";
}

class BackgroundSeams : public testing::Test {
 protected:
  ocr_test::ScratchFolder runtime_dir_;
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_dir_.path().string()};
  core::Runtime runtime_{2};
};

TEST_F(BackgroundSeams, TheRingKeepsTheNewest15FramesAndTheQueueTheNewest100Texts) {
  LogCapture log("tavro_lib::background");
  constexpr int kFrames = 120;
  std::atomic<int> captured{0};
  bg::BackgroundCapture* running = nullptr;
  bg::BackgroundSources sources;
  sources.period = 1ms;
  sources.capture = [&](core::Runtime&) {
    const int number = ++captured;
    if (number == kFrames) running->stop();  // this frame is still kept; the next tick ends the loop
    return ready(core::Result<std::vector<std::uint8_t>>(numbered_frame(number)));
  };
  sources.ensure_ocr = [] { return ready(core::Result<fs::path>(fs::path("/stand-in"))); };
  sources.recognize = [](core::Runtime&, fs::path image) {
    return ready(core::Result<std::string>(text_of_frame_file(image)));
  };
  bg::BackgroundCapture capture(runtime_, sources);
  running = &capture;

  auto loop = capture.start(nullptr);
  ASSERT_TRUE(loop);
  EXPECT_FALSE(capture.start(nullptr)) << "a second start while running";
  EXPECT_EQ(std::ranges::count(log.lines(), "info Background capture started (every 2s, 30s buffer, max 15 frames)"), 1);
  runtime_.spawn(std::move(*loop));
  ASSERT_TRUE(eventually([&] { return logged(log, "info Background capture loop stopped"); }));
  ASSERT_EQ(captured.load(), kFrames);

  std::vector<std::string> ring_texts;
  for (const auto& frame : capture.snapshot_frames()) ring_texts.push_back(frame.ocr_text);
  std::vector<std::string> expected_ring;
  for (int n = kFrames - 14; n <= kFrames; ++n) expected_ring.push_back(n % 10 == 0 ? "  \n" : "words " + std::to_string(n) + "\n");
  EXPECT_EQ(ring_texts, expected_ring);
  EXPECT_EQ(capture.snapshot_frames().back().jpeg, numbered_frame(kFrames));

  std::vector<std::string> texts;
  for (const auto& entry : capture.drain_ocr_queue()) texts.push_back(entry.text);
  std::vector<std::string> non_blank;
  for (int n = 1; n <= kFrames; ++n) {
    if (n % 10 != 0) non_blank.push_back("words " + std::to_string(n) + "\n");
  }
  EXPECT_EQ(texts, std::vector<std::string>(non_blank.end() - 100, non_blank.end()));
  EXPECT_TRUE(capture.drain_ocr_queue().empty());

  // Every frame went to the OCR program through a private file, and none is left behind.
  std::size_t left = 0;
  for (const auto& entry : fs::recursive_directory_iterator(runtime_dir_.path())) left += entry.is_regular_file();
  EXPECT_EQ(left, 0u);
}

TEST_F(BackgroundSeams, CaptureWaitsForOnboardingAndWithoutOcrKeepsFramesWithoutText) {
  LogCapture log("tavro_lib::background");
  std::atomic<bool> onboarded{false};
  std::atomic<int> asked{0}, captured{0}, recognized{0};
  bg::BackgroundSources sources;
  sources.period = 10ms;
  sources.onboarding_poll = 10ms;
  sources.onboarding_complete = [&] {
    ++asked;
    return onboarded.load();
  };
  sources.capture = [&](core::Runtime&) {
    return ready(core::Result<std::vector<std::uint8_t>>(numbered_frame(++captured)));
  };
  sources.ensure_ocr = [] { return ready(core::Result<fs::path>(core::fail("OCR helper not found at /nowhere"))); };
  sources.recognize = [&](core::Runtime&, fs::path) {
    ++recognized;
    return ready(core::Result<std::string>("never"));
  };
  bg::BackgroundCapture capture(runtime_, sources);
  runtime_.spawn(std::move(*capture.start(nullptr)));

  ASSERT_TRUE(eventually([&] { return asked.load() >= 5; }));
  EXPECT_EQ(captured.load(), 0) << "captured before onboarding was complete";
  onboarded = true;
  ASSERT_TRUE(eventually([&] { return capture.snapshot_frames().size() >= 3; }));
  EXPECT_TRUE(logged(log, "warning OCR unavailable: OCR helper not found at /nowhere. Frames will have no text."));
  for (const auto& frame : capture.snapshot_frames()) EXPECT_EQ(frame.ocr_text, "");
  EXPECT_TRUE(capture.drain_ocr_queue().empty());
  EXPECT_EQ(recognized.load(), 0);
  capture.stop();
  EXPECT_TRUE(eventually([&] { return logged(log, "info Background capture loop stopped"); }));
}

TEST_F(BackgroundSeams, AFailedCaptureCostsOneFrameAndALogLine) {
  LogCapture log("tavro_lib::background");
  std::atomic<int> attempts{0};
  bg::BackgroundSources sources;
  sources.period = 10ms;
  sources.capture = [&](core::Runtime&) {
    const int n = ++attempts;
    if (n == 2) return ready(core::Result<std::vector<std::uint8_t>>(core::fail("Failed to capture display image")));
    return ready(core::Result<std::vector<std::uint8_t>>(numbered_frame(n)));
  };
  sources.ensure_ocr = [] { return ready(core::Result<fs::path>(core::fail("none"))); };
  bg::BackgroundCapture capture(runtime_, sources);
  runtime_.spawn(std::move(*capture.start(nullptr)));
  ASSERT_TRUE(eventually([&] { return capture.snapshot_frames().size() >= 3; }));
  capture.stop();
  EXPECT_TRUE(logged(log, "warning Background frame capture failed: Failed to capture display image"));
  const auto frames = capture.snapshot_frames();
  EXPECT_EQ(frames[0].jpeg, numbered_frame(1));
  EXPECT_EQ(frames[1].jpeg, numbered_frame(3));
}

// A read slower than the period: the ticks that fall due meanwhile are left out, counted and
// logged, neither started beside it nor run one after another once it ends.
TEST_F(BackgroundSeams, ASlowReadSkipsTheTicksThatFallDueWhileItRuns) {
  LogCapture log("tavro_lib::background");
  constexpr auto kPeriod = 20ms;
  constexpr auto kRead = 300ms;
  constexpr int kReads = 3;
  std::atomic<int> captures{0}, in_flight{0}, most_in_flight{0};
  bg::BackgroundCapture* running = nullptr;
  bg::BackgroundSources sources;
  sources.period = kPeriod;
  sources.capture = [&](core::Runtime&) {
    const int now_in_flight = ++in_flight;
    most_in_flight = std::max(most_in_flight.load(), now_in_flight);
    const int number = ++captures;
    if (number == kReads) running->stop();
    return ready(core::Result<std::vector<std::uint8_t>>(numbered_frame(number)));
  };
  sources.ensure_ocr = [] { return ready(core::Result<fs::path>(fs::path("/stand-in"))); };
  sources.recognize = [&](core::Runtime&, fs::path) -> boost::asio::awaitable<core::Result<std::string>> {
    boost::asio::steady_timer slow(co_await boost::asio::this_coro::executor, kRead);
    co_await slow.async_wait(boost::asio::use_awaitable);
    --in_flight;
    co_return std::string("slow words\n");
  };
  bg::BackgroundCapture capture(runtime_, sources);
  running = &capture;
  runtime_.spawn(std::move(*capture.start(nullptr)));
  ASSERT_TRUE(eventually([&] { return logged(log, "info Background capture loop stopped"); }));

  EXPECT_EQ(captures.load(), kReads);
  EXPECT_EQ(most_in_flight.load(), 1);
  EXPECT_EQ(capture.snapshot_frames().size(), static_cast<std::size_t>(kReads));
  // Each read spans at least kRead / kPeriod - 1 grid instants, whatever the machine's load.
  const auto per_read = static_cast<std::uint64_t>(kRead / kPeriod) - 1;
  EXPECT_GE(capture.skipped_ticks(), kReads * per_read);
  const auto lines = log.lines();
  EXPECT_GE(std::ranges::count_if(lines, [](const std::string& line) {
              return line.starts_with("debug Background capture skipped ") &&
                     line.ends_with(" tick(s): the previous capture was still running");
            }),
            kReads);
}

}  // namespace
