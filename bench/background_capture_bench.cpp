// What the rolling screen memory costs: the background capture loop (a frame of the 1920×1080
// main display every 2 s, OCR of each changed frame by the OCR program) run for 60 s, once on a
// static screen and once on a screen that changes before every tick. The peer is the same loop
// with its capture step done by the command path, ImageMagick `import` (a child process per
// frame), in the same run on the same screens.
//
// The figure is the CPU time of this process and of every child it waited for (the OCR program,
// `import`) over the run, as a share of one core (`cpu_share_pct`; `self_pct` and `children_pct`
// split it); the X server's own work is in neither side. The run starts once the first frame is
// kept: reading it is a one-off whatever the screen does, shown as `first_frame_cpu_ms`. The
// iteration time is the run's CPU time, so bench/run's ratios compare CPU. `skipped_ticks` counts
// the ticks left out because the previous one (capture and read) was still running.
// Goals: static at most 1 %, changing at most 15 %, and the import peer at least 10 times the
// in-process loop on the static screen.
//
// The screens are a private Xvfb this benchmark starts, with document-like pages (a title bar and
// lines of text) drawn by ImageMagick at set-up and put on the root window from memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "context/background/background.h"
#include "context/ocr/ocr.h"
#include "context/capture/screenshot_command.h"
#include "core/runtime.h"
#include "support/x_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace {

namespace fs = std::filesystem;
namespace bg = context::background;
using namespace std::chrono_literals;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr auto kRun = 60s;
constexpr int kPages = 6;

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// This process (capture, encode, the loop) and the children it waited for (the OCR program, `import`).
struct Cpu {
  double self = cpu_seconds(RUSAGE_SELF);
  double children = cpu_seconds(RUSAGE_CHILDREN);
  Cpu operator-(const Cpu& before) const { return {self - before.self, children - before.children}; }
  [[nodiscard]] double total() const { return self + children; }
};

// The private display and the pages shown on it. Pages are pixmaps on the server, so showing
// one costs this process a request, not a drawing. The connection stays open: Xvfb would drop
// the pixmaps with it.
class Screens {
 public:
  Screens() {
    auto session = tavro_test::XSession::start({kWidth, kHeight, false, false});
    if (!session) throw std::runtime_error(session.error());
    session_ = std::move(*session);
    display_ = XOpenDisplay(session_->display().c_str());
    if (display_ == nullptr) throw std::runtime_error("no connection to the private display");
    for (int page = 0; page < kPages; ++page) pages_.push_back(load(draw(page)));
    show(0);
  }
  ~Screens() { XCloseDisplay(display_); }
  Screens(const Screens&) = delete;
  Screens& operator=(const Screens&) = delete;

  void show(int page) {
    std::lock_guard lock(mutex_);
    const Window root = DefaultRootWindow(display_);
    XSetWindowBackgroundPixmap(display_, root, pages_[static_cast<std::size_t>(page % kPages)]);
    XClearWindow(display_, root);
    XSync(display_, False);
  }

 private:
  // A page of a document window in raw BGRA: a dark title bar, a side panel, lines of text.
  fs::path draw(int page) {
    const fs::path raw = session_->folder() / ("page-" + std::to_string(page) + ".bgra");
    std::vector<std::string> args = {"-size", "1920x1080", "xc:#f4f4f4", "-fill", "#2b2b2b", "-draw",
                                     "rectangle 0,0 1920,48", "-fill", "#e2e6ea", "-draw", "rectangle 0,48 300,1080",
                                     "-font", "DejaVu-Sans", "-fill", "white", "-pointsize", "22", "-annotate",
                                     "+20+32", "Quarterly report " + std::to_string(page + 1) + " - Editor",
                                     "-fill", "#202020", "-pointsize", "18"};
    for (int line = 0; line < 6; ++line) {
      args.insert(args.end(), {"-annotate", "+24+" + std::to_string(100 + line * 40), "Section " + std::to_string(line + 1)});
    }
    args.insert(args.end(), {"-pointsize", "24"});
    for (int line = 0; line < 12; ++line) {
      args.insert(args.end(), {"-annotate", "+340+" + std::to_string(120 + line * 56),
                               "Page " + std::to_string(page + 1) + " line " + std::to_string(line + 1) +
                                   ": revenue grew in the northern region while costs held steady"});
    }
    args.insert(args.end(), {"-depth", "8", "bgra:" + raw.string()});
    if (auto drawn = session_->run("convert", args); !drawn) throw std::runtime_error(drawn.error());
    return raw;
  }

  Pixmap load(const fs::path& raw) {
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (pixels.size() != static_cast<std::size_t>(kWidth) * kHeight * 4) throw std::runtime_error("bad page size");
    const int screen = DefaultScreen(display_);
    Visual* visual = DefaultVisual(display_, screen);
    const auto depth = static_cast<unsigned>(DefaultDepth(display_, screen));
    XImage* image = XCreateImage(display_, visual, depth, ZPixmap, 0, pixels.data(), kWidth, kHeight, 32, kWidth * 4);
    Pixmap pixmap = XCreatePixmap(display_, DefaultRootWindow(display_), kWidth, kHeight, depth);
    GC gc = XCreateGC(display_, pixmap, 0, nullptr);
    XPutImage(display_, pixmap, gc, image, 0, 0, 0, 0, kWidth, kHeight);
    XFreeGC(display_, gc);
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
    XSync(display_, False);
    return pixmap;
  }

  std::unique_ptr<tavro_test::XSession> session_;
  Display* display_ = nullptr;
  std::mutex mutex_;
  std::vector<Pixmap> pages_;
};

Screens& screens() {
  static Screens instance;
  return instance;
}

// The capture step of the command path: `import` of the whole screen into a private file, read
// back as it wrote it (full size, no re-encoding), as the in-process path's fallback does.
boost::asio::awaitable<core::Result<std::vector<std::uint8_t>>> capture_by_import(core::Runtime& runtime) {
  auto job = []() -> core::Result<std::vector<std::uint8_t>> {
    auto taken = context::screenshot::capture_by_command(std::nullopt, "import failed to launch: {}");
    if (!taken) return core::fail(taken.error());
    return std::move(taken->jpeg);
  };
  return runtime.run_blocking(std::move(job));
}

void run_loop(benchmark::State& state, bool by_import, bool changing) {
  Screens& shown = screens();
  shown.show(0);
  const std::string helper = TAVRO_BINARY_DIR "/src/ocr_helper";
  ::setenv(context::ocr::kHelperVariable, helper.c_str(), 1);
  for (auto _ : state) {
    core::Runtime runtime(2);
    std::atomic<int> frames{0}, recognitions{0};
    std::atomic<int> page{0};
    bg::BackgroundSources sources;
    sources.capture = [by_import, changing, &shown, &page, &frames,
                       in_process = bg::main_display_capture()](core::Runtime& rt) {
      if (changing) shown.show(++page);
      ++frames;
      return by_import ? capture_by_import(rt) : in_process(rt);
    };
    sources.recognize = [&recognitions](core::Runtime& rt, fs::path image) {
      ++recognitions;
      return context::ocr::recognize_text(rt, std::move(image));
    };
    bg::BackgroundCapture capture(runtime, sources);
    // The first frame is read whatever the screen does; the run measures what follows it.
    const Cpu at_start;
    runtime.spawn(std::move(*capture.start(nullptr)));
    while (capture.snapshot_frames().empty()) std::this_thread::sleep_for(10ms);
    const Cpu before;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kRun);
    capture.stop();
    const Cpu used = Cpu() - before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Let a step still under way finish before the runtime goes.
    std::this_thread::sleep_for(3s);
    state.SetIterationTime(used.total());
    state.counters["cpu_share_pct"] = 100.0 * used.total() / wall;
    state.counters["self_pct"] = 100.0 * used.self / wall;
    state.counters["children_pct"] = 100.0 * used.children / wall;
    state.counters["first_frame_cpu_ms"] = 1000.0 * (before - at_start).total();
    state.counters["frames"] = frames.load();
    state.counters["ocr_runs"] = recognitions.load();
    state.counters["skipped_ticks"] = static_cast<double>(capture.skipped_ticks());
  }
}

void BM_BackgroundStatic60s(benchmark::State& state) { run_loop(state, false, false); }
void BM_PeerImportStatic60s(benchmark::State& state) { run_loop(state, true, false); }
void BM_BackgroundChanging60s(benchmark::State& state) { run_loop(state, false, true); }
void BM_PeerImportChanging60s(benchmark::State& state) { run_loop(state, true, true); }

BENCHMARK(BM_BackgroundStatic60s)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerImportStatic60s)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackgroundChanging60s)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerImportChanging60s)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace
