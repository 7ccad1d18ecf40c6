#pragma once
// The command-line side of screen capture: the one-permit gate every run of the capture tool
// holds, the tool's arguments, and its private temporary files.
#include <atomic>
#include <chrono>
#include <exception>
#include <type_traits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "context/capture/screenshot.h"
#include "core/result.h"
#include "core/runtime.h"
#include "platform/process.h"

namespace context::screenshot {

// Makes the temporary file names unique within the process; bumped once per command capture.
extern std::atomic<std::uint64_t> CAPTURE_TMP_COUNTER;

namespace screencapture_gate {

// At most one capture tool runs at a time in the whole process. Whoever holds a permit keeps
// the gate closed until the permit is destroyed: a capture hands it into its blocking job, so a
// caller that stopped waiting does not let the next command start beside a running one.
class Permit {
 public:
  Permit(Permit&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit();

 private:
  friend boost::asio::awaitable<Permit> acquire();
  Permit() = default;
  bool held_ = true;
};

// Waits, suspending the coroutine, until the permit is free.
[[nodiscard]] boost::asio::awaitable<Permit> acquire();

}  // namespace screencapture_gate

// "WxH+X+Y" for the tool's -crop, in whole pixels.
[[nodiscard]] std::string crop_geometry(const Bounds& region);

// The capture tool writing a JPEG of the whole screen, or of `region`, to `file`.
[[nodiscard]] core::Result<platform::ProcessSpec> capture_command(const std::optional<Bounds>& region,
                                                                  const std::filesystem::path& file);

// "tavro_screencap_{pid}_{n}.jpg" with the next counter value.
[[nodiscard]] std::string next_capture_file_name();

struct CommandCapture {
  std::vector<std::uint8_t> jpeg;  // the file as the tool wrote it
  std::chrono::steady_clock::time_point started, finished;
};

// Blocking; the caller holds a gate permit. Runs the tool on a fresh private file, reads the
// file and removes it. `cannot_start` is the message (with {} for the reason) when the tool does
// not start; the other failures are "screencapture exited with error" and "Failed to read
// screenshot: {}".
[[nodiscard]] core::Result<CommandCapture> capture_by_command(const std::optional<Bounds>& region,
                                                              std::string_view cannot_start);

namespace detail {

template <typename R>
boost::asio::awaitable<R> message_on_throw(boost::asio::awaitable<R> pending, std::string_view thrown) {
  std::optional<R> result;
  try {
    result = co_await std::move(pending);
  } catch (const std::exception& e) {
    result = core::fail(fmt::format(fmt::runtime(thrown), e.what()));
  }
  co_return std::move(*result);
}

}  // namespace detail

// Runs a blocking capture job; a job that throws becomes the message `thrown` (with {} for what
// it threw) instead of an exception in the caller. Not a coroutine itself, so the job goes
// straight into the pool's work item: a job handed to a coroutine parameter inside a co_await
// expression is the GCC 12 trap of core::Runtime::run_blocking.
//
// A second GCC 12 trap: for `co_return co_await run_capture_job(...)` (or any awaitable giving
// such a result) it destroys the awaited temporary at a wrong place in the coroutine frame
// (-Wfree-nonheap-object says so). Await into a local std::optional first, then co_return it.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F>> run_capture_job(core::Runtime& runtime, F job, std::string_view thrown) {
  return detail::message_on_throw(runtime.run_blocking(std::move(job)), thrown);
}

}  // namespace context::screenshot
