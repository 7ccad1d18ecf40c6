#include "context/capture/screenshot.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "context/image/jpeg.h"
#include "context/image/resize.h"
#include "context/capture/screenshot_command.h"
#include "core/log.h"
#include "platform/screen_capture.h"

namespace context::screenshot {
namespace {

using Clock = std::chrono::steady_clock;

// The main display at full size is for reading text off later; this keeps it sharp.
constexpr int kMainDisplayQuality = 92;
constexpr int kThumbnailQuality = 75;

auto& log() { return core::log::logger("tavro_lib::screenshot"); }

// One connection to the display server for the whole process, used by one blocking job at a
// time: an Xlib connection must not be shared between threads, and its shared-memory segment
// is worth keeping between frames.
class SharedGrabber {
 public:
  // The grabber, locked for as long as the returned lock lives; null without a display.
  std::pair<std::unique_lock<std::mutex>, platform::ScreenGrabber*> lock() {
    std::unique_lock held(mutex_);
    const char* env = std::getenv("DISPLAY");
    std::string display = env != nullptr ? env : "";
    if (grabber_ && display != display_) {
      // Only tests switch displays, after stopping the old server; closing a connection whose
      // server has gone takes Xlib's fatal I/O error path, so the old one is left alone.
      (void)grabber_.release();
    }
    if (!grabber_) {
      grabber_ = platform::open_screen_grabber();
      display_ = display;
    }
    return {std::move(held), grabber_.get()};
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<platform::ScreenGrabber> grabber_;
  std::string display_;
};

// Never destroyed: at exit the display server may be gone already (a test's private one), and
// closing a connection to a server that has gone ends the process with an error.
SharedGrabber& shared_grabber() {
  static auto* grabber = new SharedGrabber;
  return *grabber;
}

platform::ScreenRect to_rect(const Bounds& b) {
  return {static_cast<int>(b.x), static_cast<int>(b.y), static_cast<int>(b.width), static_cast<int>(b.height)};
}

Bounds to_bounds(const platform::ScreenRect& r) {
  return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
          static_cast<double>(r.height)};
}

image::View to_view(const platform::PixelView& v) {
  return {v.pixels, v.width, v.height, v.stride,
          v.order == platform::PixelOrder::Bgrx ? image::PixelOrder::Bgra : image::PixelOrder::Rgba};
}

std::optional<platform::Monitor> choose_monitor(platform::ScreenGrabber& grabber, bool under_pointer) {
  auto monitors = grabber.monitors();
  if (!monitors) return std::nullopt;
  return platform::monitor_at(*monitors, under_pointer ? grabber.pointer() : std::nullopt);
}

struct MainDisplayGrab {
  core::Result<std::vector<std::uint8_t>> jpeg = core::fail("Failed to capture display image");
  std::optional<Bounds> bounds;  // of the main display, when it could be found
};

std::size_t row_bytes(const platform::PixelView& v) { return static_cast<std::size_t>(v.width) * 4; }

bool same_pixels(const MainDisplayMemo& memo, const platform::PixelView& v) {
  if (memo.width != v.width || memo.height != v.height || memo.order != static_cast<int>(v.order)) return false;
  const std::size_t row = row_bytes(v);
  for (int y = 0; y < v.height; ++y) {
    if (std::memcmp(memo.pixels.data() + y * row, v.pixels + y * v.stride, row) != 0) return false;
  }
  return true;
}

void remember(MainDisplayMemo& memo, const platform::PixelView& v, const std::vector<std::uint8_t>& jpeg) {
  const std::size_t row = row_bytes(v);
  memo.pixels.resize(row * static_cast<std::size_t>(v.height));
  for (int y = 0; y < v.height; ++y) std::memcpy(memo.pixels.data() + y * row, v.pixels + y * v.stride, row);
  memo.width = v.width;
  memo.height = v.height;
  memo.order = static_cast<int>(v.order);
  memo.jpeg = jpeg;
}

MainDisplayGrab grab_main_display(MainDisplayMemo* memo) {
  MainDisplayGrab out;
  auto [lock, grabber] = shared_grabber().lock();
  if (grabber == nullptr) return out;
  auto main = choose_monitor(*grabber, false);
  if (!main) return out;
  out.bounds = to_bounds(main->rect);
  auto pixels = grabber->grab(main->rect);
  if (!pixels) return out;
  if (memo != nullptr && same_pixels(*memo, *pixels)) {
    out.jpeg = memo->jpeg;
    return out;
  }
  out.jpeg = image::encode_jpeg(to_view(*pixels), kMainDisplayQuality);
  if (memo != nullptr && out.jpeg) remember(*memo, *pixels, *out.jpeg);
  return out;
}

}  // namespace

std::uint32_t main_display_pixel_width() {
  auto [lock, grabber] = shared_grabber().lock();
  if (grabber == nullptr) return 0;
  auto main = choose_monitor(*grabber, false);
  return main && main->rect.width > 0 ? static_cast<std::uint32_t>(main->rect.width) : 0;
}

core::Result<DisplayTarget> active_display_target() {
  auto [lock, grabber] = shared_grabber().lock();
  if (grabber == nullptr) return core::fail("Selected display is unavailable");
  auto monitor = choose_monitor(*grabber, true);
  if (!monitor || monitor->rect.width <= 0 || monitor->rect.height <= 0) {
    return core::fail("Selected display is unavailable");
  }
  return DisplayTarget{to_bounds(monitor->rect), monitor->id};
}

core::Result<DisplayCapture> capture_target_jpeg_impl(const DisplayTarget& target, std::uint32_t max_px,
                                                      double quality) {
  auto [lock, grabber] = shared_grabber().lock();
  if (grabber == nullptr) return core::fail("Failed to capture display image");
  const auto started = Clock::now();
  auto pixels = grabber->grab(to_rect(target.bounds));
  const auto finished = Clock::now();
  if (!pixels) return core::fail("Failed to capture display image");

  const image::View grabbed = to_view(*pixels);
  image::Image scaled;
  if (auto size = image::shrink_to_fit(grabbed.width, grabbed.height, max_px)) {
    scaled = image::resize(grabbed, *size, image::Filter::Bilinear);
  }
  auto jpeg = image::encode_jpeg(scaled.pixels.empty() ? grabbed : scaled.view(), image::jpeg_quality_percent(quality));
  if (!jpeg) return core::fail(jpeg.error());

  const Bounds& b = target.bounds;
  log().debug("Captured display {} at ({},{}) {}x{}: {} bytes JPEG (q={}, max_px={})", target.display_id, b.x, b.y,
              b.width, b.height, jpeg->size(), quality, max_px);
  return DisplayCapture{std::move(*jpeg), started, finished, target.bounds};
}

boost::asio::awaitable<core::Result<DisplayCapture>> capture_display_jpeg_fast_with_metadata(core::Runtime& runtime,
                                                                                           double quality) {
  return capture_display_jpeg_fast_with_metadata(runtime, quality, capture_target_jpeg_impl);
}

boost::asio::awaitable<core::Result<DisplayCapture>> capture_display_jpeg_fast_with_metadata(
    core::Runtime& runtime, double quality, FastCapture fast_capture) {
  struct Attempt {
    core::Result<DisplayTarget> target;
    core::Result<DisplayCapture> capture = core::fail("");
  };
  auto job = [fast_capture = std::move(fast_capture), quality] {
    Attempt attempt{active_display_target()};
    if (attempt.target) attempt.capture = fast_capture(*attempt.target, kFastMaxPx, quality);
    return core::Result<Attempt>(std::move(attempt));
  };
  auto attempted = co_await run_capture_job(runtime, std::move(job), "cg capture thread: {}");
  if (!attempted) co_return core::fail(attempted.error());
  Attempt& attempt = *attempted;
  if (!attempt.target) co_return core::fail(attempt.target.error());
  if (attempt.capture && attempt.capture->jpeg.size() > kBlankJpegMaxBytes) co_return std::move(*attempt.capture);

  if (attempt.capture) {
    log().debug("Fast capture gave {} bytes, taken for a blank screen; capturing by command", attempt.capture->jpeg.size());
  } else {
    log().debug("Fast capture failed ({}); capturing by command", attempt.capture.error());
  }
  std::optional<core::Result<DisplayCapture>> fallback;  // not co_return co_await: see run_capture_job
  fallback = co_await capture_target_jpeg_cli(runtime, attempt.target->bounds, kFastMaxPx);
  co_return std::move(*fallback);
}

boost::asio::awaitable<core::Result<std::vector<std::uint8_t>>> capture_display_jpeg(core::Runtime& runtime) {
  return capture_display_jpeg(runtime, nullptr);
}

boost::asio::awaitable<core::Result<std::vector<std::uint8_t>>> capture_display_jpeg(
    core::Runtime& runtime, std::shared_ptr<MainDisplayMemo> memo) {
  auto grab = [memo = std::move(memo)] { return core::Result<MainDisplayGrab>(grab_main_display(memo.get())); };
  auto attempted = co_await run_capture_job(runtime, std::move(grab), "Screenshot thread panicked: {}");
  if (!attempted) co_return core::fail(attempted.error());
  MainDisplayGrab& grabbed = *attempted;
  if (grabbed.jpeg) co_return std::move(*grabbed.jpeg);
  log().debug("In-process capture of the main display failed ({}); capturing by command", grabbed.jpeg.error());

  auto permit = co_await screencapture_gate::acquire();
  auto job = [permit = std::move(permit), region = grabbed.bounds]() mutable -> core::Result<std::vector<std::uint8_t>> {
    auto held = std::move(permit);
    auto taken = capture_by_command(region, "screencapture failed to launch: {}");
    if (!taken) return core::fail(taken.error());
    return std::move(taken->jpeg);
  };
  std::optional<core::Result<std::vector<std::uint8_t>>> taken;  // not co_return co_await: see run_capture_job
  taken = co_await run_capture_job(runtime, std::move(job), "Screenshot thread panicked: {}");
  co_return std::move(*taken);
}

std::optional<std::vector<std::uint8_t>> thumbnail_jpeg(std::span<const std::uint8_t> jpeg, std::uint32_t max_side) {
  auto decoded = image::decode_jpeg(jpeg);
  if (!decoded) return std::nullopt;
  image::Image scaled;
  return thumbnail_jpeg(decoded->view(), max_side, scaled);
}

std::optional<std::vector<std::uint8_t>> thumbnail_jpeg(const image::View& pixels, std::uint32_t max_side,
                                                        image::Image& resized) {
  auto size = image::fit_within(pixels.width, pixels.height, max_side);
  if (!size) return std::nullopt;
  image::resize_into(pixels, *size, image::Filter::Triangle, resized);
  auto encoded = image::encode_jpeg(resized.view(), kThumbnailQuality);
  if (!encoded) return std::nullopt;
  return std::move(*encoded);
}

}  // namespace context::screenshot
