#include "context/capture/screenshot_command.h"

#include <unistd.h>

#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/notifier.h"
#include "core/private_files.h"
#include "platform/system_tools.h"

namespace context::screenshot {

std::atomic<std::uint64_t> CAPTURE_TMP_COUNTER{0};

namespace {

using Clock = std::chrono::steady_clock;

// Past this the tool is killed; a whole-screen capture takes a fraction of a second.
constexpr std::chrono::seconds kCommandTimeout{10};

// notify_one leaves a permit when nobody waits, so the notifier is a binary semaphore: the
// permit starts out free, each acquire takes it and each release puts it back or hands it on.
core::Notifier& gate() {
  static core::Notifier* notifier = [] {
    auto* n = new core::Notifier;  // lives as long as the process: permits may outlive statics
    n->notify_one();
    return n;
  }();
  return *notifier;
}

long long whole(double v) { return std::llround(v); }

core::Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::fail(fmt::format("Failed to read screenshot: cannot open {}", path.string()));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return core::fail(fmt::format("Failed to read screenshot: cannot read {}", path.string()));
  return bytes;
}

}  // namespace

namespace screencapture_gate {

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    if (held_) gate().notify_one();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

Permit::~Permit() {
  if (held_) gate().notify_one();
}

boost::asio::awaitable<Permit> acquire() {
  // The wait is a statement of its own: GCC 12 mis-builds a co_await inside a loop condition.
  for (;;) {
    const bool taken = co_await gate().async_wait_for(std::chrono::hours(1));
    if (taken) co_return Permit();
  }
}

}  // namespace screencapture_gate

std::string crop_geometry(const Bounds& region) {
  return fmt::format("{}x{}+{}+{}", whole(region.width), whole(region.height), whole(region.x), whole(region.y));
}

core::Result<platform::ProcessSpec> capture_command(const std::optional<Bounds>& region,
                                                    const std::filesystem::path& file) {
  platform::ToolArgs args;
  args.values["path"] = file.string();
  args.lists["target"] = region ? std::vector<std::string>{"-crop", crop_geometry(*region)} : std::vector<std::string>{};
  auto command = platform::command_for(platform::Tool::CaptureScreen, args);
  if (!command) return command;
  command->stdout_mode = platform::Output::Discard;
  command->stderr_mode = platform::Output::Discard;
  command->timeout = kCommandTimeout;
  return command;
}

std::string next_capture_file_name() {
  return fmt::format("tavro_screencap_{}_{}.jpg", ::getpid(), CAPTURE_TMP_COUNTER.fetch_add(1));
}

core::Result<CommandCapture> capture_by_command(const std::optional<Bounds>& region, std::string_view cannot_start) {
  // Removed whichever way this returns.
  auto file = core::PrivateFile::create(next_capture_file_name());
  if (!file) return core::fail(fmt::format(fmt::runtime(cannot_start), file.error()));
  CommandCapture capture;
  capture.started = Clock::now();
  auto command = capture_command(region, file->path());
  if (!command) return core::fail(fmt::format(fmt::runtime(cannot_start), command.error()));
  auto ran = platform::run(*command);
  if (!ran) return core::fail(fmt::format(fmt::runtime(cannot_start), ran.error()));
  if (ran->timed_out || !ran->status.success()) return core::fail("screencapture exited with error");
  capture.finished = Clock::now();
  auto bytes = read_file(file->path());
  if (!bytes) return core::fail(bytes.error());
  capture.jpeg = std::move(*bytes);
  return capture;
}

namespace {

// The permit rides in the job and is released when it ends, not when the caller stops waiting.
auto region_job(screencapture_gate::Permit permit, Bounds bounds, std::uint32_t max_side) {
  return [permit = std::move(permit), bounds, max_side]() mutable -> core::Result<DisplayCapture> {
    auto held = std::move(permit);
    auto taken = capture_by_command(bounds, "screencapture failed: {}");
    if (!taken) return core::fail(taken.error());
    auto thumbnail = thumbnail_jpeg(taken->jpeg, max_side);
    if (!thumbnail) return core::fail("Failed to decode fallback screenshot");
    return DisplayCapture{std::move(*thumbnail), taken->started, taken->finished, bounds};
  };
}

}  // namespace

boost::asio::awaitable<core::Result<DisplayCapture>> capture_target_jpeg_cli(core::Runtime& runtime, Bounds bounds,
                                                                           std::uint32_t max_side) {
  auto permit = co_await screencapture_gate::acquire();
  auto job = region_job(std::move(permit), bounds, max_side);
  std::optional<core::Result<DisplayCapture>> captured;  // not co_return co_await: see run_capture_job
  captured = co_await run_capture_job(runtime, std::move(job), "Screenshot thread panicked: {}");
  co_return std::move(*captured);
}

}  // namespace context::screenshot
