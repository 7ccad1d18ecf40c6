// One frame of the fast path (the monitor under the pointer, 1920×1080 grabbed through XShm,
// scaled to 1600 wide, JPEG at quality 0.4) against the same screen captured by a child process:
// ImageMagick `import` (the fallback) and ffmpeg's x11grab, each scaling to 1600 wide at a
// comparable quality. Goal: fast path median at most 10 ms and at least 20 times faster than
// `import`. BM_Grab, BM_Scale and BM_Encode split the fast path into its three steps.
//
// The screen is a private Xvfb this benchmark starts (tests/support/x_session.h), painted with
// a gradient and coloured blocks so the JPEG has real work to do.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "context/image/jpeg.h"
#include "context/image/resize.h"
#include "context/capture/screenshot.h"
#include "core/private_files.h"
#include "platform/process.h"
#include "platform/screen_capture.h"
#include "support/x_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// A screen with content: a diagonal gradient with a block pattern over it. The painting
// connection stays open, or Xvfb resets the screen when its last client leaves.
class Screen {
 public:
  Screen() {
    auto session = tavro_test::XSession::start({kWidth, kHeight, false, false});
    if (!session) throw std::runtime_error(session.error());
    session_ = std::move(*session);
    painter_ = XOpenDisplay(session_->display().c_str());
    if (painter_ == nullptr) throw std::runtime_error("no connection to the private display");
    const int screen = DefaultScreen(painter_);
    const Window root = RootWindow(painter_, screen);
    Pixmap pixmap = XCreatePixmap(painter_, root, kWidth, kHeight, static_cast<unsigned>(DefaultDepth(painter_, screen)));
    GC gc = XCreateGC(painter_, pixmap, 0, nullptr);
    for (int y = 0; y < kHeight; y += 4) {
      for (int x = 0; x < kWidth; x += 4) {
        const unsigned long r = (x * 255 / kWidth), g = (y * 255 / kHeight), b = ((x / 64 + y / 64) % 2) * 200;
        XSetForeground(painter_, gc, (r << 16) | (g << 8) | b);
        XFillRectangle(painter_, pixmap, gc, x, y, 4, 4);
      }
    }
    XSetWindowBackgroundPixmap(painter_, root, pixmap);
    XClearWindow(painter_, root);
    XFreeGC(painter_, gc);
    XFreePixmap(painter_, pixmap);
    XSync(painter_, False);
  }
  ~Screen() { XCloseDisplay(painter_); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  [[nodiscard]] const std::string& display() const { return session_->display(); }

 private:
  std::unique_ptr<tavro_test::XSession> session_;
  Display* painter_ = nullptr;
};

Screen& screen() {
  static Screen instance;
  return instance;
}

void BM_FastPathFrame(benchmark::State& state) {
  screen();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto target = context::screenshot::active_display_target();
    if (!target) return state.SkipWithError(target.error().c_str());
    auto frame = context::screenshot::capture_target_jpeg_impl(*target, context::screenshot::kFastMaxPx, 0.4);
    if (!frame) return state.SkipWithError(frame.error().c_str());
    bytes = frame->jpeg.size();
  }
  state.counters["jpeg_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_FastPathFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Grab(benchmark::State& state) {
  screen();
  auto grabber = platform::open_screen_grabber();
  if (!grabber) return state.SkipWithError("no display");
  for (auto _ : state) {
    auto pixels = grabber->grab({0, 0, kWidth, kHeight});
    if (!pixels) return state.SkipWithError(pixels.error().c_str());
    benchmark::DoNotOptimize(pixels->pixels);
  }
}
BENCHMARK(BM_Grab)->Unit(benchmark::kMillisecond)->UseRealTime();

context::image::Image grabbed_screen() {
  auto grabber = platform::open_screen_grabber();
  if (!grabber) throw std::runtime_error("no display");
  auto pixels = grabber->grab({0, 0, kWidth, kHeight}).value();
  context::image::Image copy{{}, pixels.width, pixels.height, context::image::PixelOrder::Bgra};
  for (int y = 0; y < pixels.height; ++y) {
    const auto* row = pixels.pixels + static_cast<std::size_t>(y) * pixels.stride;
    copy.pixels.insert(copy.pixels.end(), row, row + static_cast<std::size_t>(pixels.width) * 4);
  }
  return copy;
}

void BM_Scale(benchmark::State& state) {
  screen();
  const auto source = grabbed_screen();
  for (auto _ : state) {
    auto scaled = context::image::resize(source.view(), {1600, 900}, context::image::Filter::Bilinear);
    benchmark::DoNotOptimize(scaled.pixels.data());
  }
}
BENCHMARK(BM_Scale)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Encode(benchmark::State& state) {
  screen();
  const auto scaled = context::image::resize(grabbed_screen().view(), {1600, 900}, context::image::Filter::Bilinear);
  for (auto _ : state) {
    auto jpeg = context::image::encode_jpeg(scaled.view(), 40);
    if (!jpeg) return state.SkipWithError(jpeg.error().c_str());
    benchmark::DoNotOptimize(jpeg->data());
  }
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->UseRealTime();

// A child process writing a 1600-wide JPEG of the whole screen into a private file.
void run_peer(benchmark::State& state, const std::string& program, const std::vector<std::string>& before_path) {
  screen();
  auto file = core::PrivateFile::create("tavro_screen_bench_" + program + ".jpg");
  if (!file) return state.SkipWithError(file.error().c_str());
  platform::ProcessSpec command;
  command.program = program;
  command.args = before_path;
  command.args.push_back((program == "import" ? "jpg:" : "") + file->path().string());
  for (auto _ : state) {
    auto ran = platform::run_checked(command);
    if (!ran) return state.SkipWithError(ran.error().c_str());
  }
}

void BM_PeerImport(benchmark::State& state) {
  run_peer(state, "import", {"-silent", "-window", "root", "-resize", "1600x", "-quality", "40"});
}
BENCHMARK(BM_PeerImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_PeerFfmpegX11grab(benchmark::State& state) {
  run_peer(state, "ffmpeg",
           {"-loglevel", "error", "-f", "x11grab", "-video_size", "1920x1080", "-i", screen().display(), "-frames:v", "1",
            "-vf", "scale=1600:-1", "-q:v", "8", "-y"});
}
BENCHMARK(BM_PeerFfmpegX11grab)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
