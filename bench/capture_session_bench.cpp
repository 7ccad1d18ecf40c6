// What a turn's recording costs the machine: the CPU share of one capture session (frames at
// 2 per second, sources at 2 per second, the pointer 30 times a second) on a static 1920×1080
// screen, measured as this process's CPU time over the session's wall time. The peer is ffmpeg
// grabbing the same screen at 2 frames per second into JPEG files for the same time: the
// plainest other way to keep frames of a turn. Both run on a private Xvfb of their own.
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <benchmark/benchmark.h>

#include "context/capture/capture_session.h"
#include "core/runtime.h"
#include "platform/process.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kSession = 30s;

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

tavro_test::XSession& screen() {
  static auto session = [] {
    auto started = tavro_test::XSession::start({.width = 1920, .height = 1080, .window_manager = true});
    if (!started) throw std::runtime_error(started.error());
    // Something to look at: a desktop with a few coloured areas, unchanged for the whole run.
    (void)(*started)->run("xsetroot", {"-solid", "#3a6ea5"});
    return std::move(*started);
  }();
  return *session;
}

void BM_CaptureSession30s(benchmark::State& state) {
  screen();
  core::Runtime runtime;
  for (auto _ : state) {
    context::capture_session::CaptureSession session(runtime);
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    session.start_at({}, nullptr, start);
    std::this_thread::sleep_for(kSession);
    const auto data = session.stop();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
    state.SetIterationTime(wall);
    state.counters["cpu_share_pct"] = 100.0 * cpu / wall;
    state.counters["frames"] = static_cast<double>(data.frames.size());
    state.counters["cursor_points"] = static_cast<double>(data.cursor_points.size());
  }
}
BENCHMARK(BM_CaptureSession30s)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

void BM_PeerFfmpegX11grab30s(benchmark::State& state) {
  tavro_test::XSession& x = screen();
  for (auto _ : state) {
    const fs::path out = x.folder() / "ffmpeg";
    fs::create_directories(out);
    platform::ProcessSpec ffmpeg;
    ffmpeg.program = "ffmpeg";
    ffmpeg.args = {"-loglevel", "error", "-y", "-f", "x11grab", "-framerate", "2", "-video_size", "1920x1080",
                   "-i", x.display(), "-t", "30", "-vf", "scale=1600:-1", "-q:v", "12",
                   (out / "frame-%03d.jpg").string()};
    ffmpeg.timeout = 60s;
    const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    auto ran = platform::run(ffmpeg);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ran || !ran->status.success()) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    state.SetIterationTime(wall);
    state.counters["cpu_share_pct"] = 100.0 * (cpu_seconds(RUSAGE_CHILDREN) - cpu_before) / wall;
    fs::remove_all(out);
  }
}
BENCHMARK(BM_PeerFfmpegX11grab30s)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

}  // namespace
