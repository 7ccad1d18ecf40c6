// Writing a storyboard and drawing its picture: `share::generate_bundle` for 24 screenshots of
// 1600×1000 (JPEG, as the pipeline hands them over) under a header long enough for two PDF
// pages, and `share::render_composite_png` of that bundle. The peer prints the bundle's own
// self-contained HTML page to PDF with headless Chromium, the usual way to get a PDF from a page.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "context/image/jpeg.h"
#include "core/uuid.h"
#include "platform/process.h"
#include "storyboard/render/composite.h"
#include "storyboard/share/bundle.h"
#include "screen_like_jpeg.h"

namespace {

namespace fs = std::filesystem;

using bench::screen_like_jpeg;

struct Fixture {
  fs::path home;
  std::vector<share::SceneShot> shots;
  std::string transcript;
  std::string sample_id;
  fs::path sample_dir;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "tavro-storyboard-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    for (int i = 0; i < 24; ++i) {
      shots.push_back({"Step caption number " + std::to_string(i + 1) + ": the button in the toolbar",
                       screen_like_jpeg(i), "https://example.com/app/page/" + std::to_string(i)});
    }
    // About 70 wrapped lines at 180 mm: two header pages.
    for (int i = 0; i < 70; ++i) {
      transcript += "Then open the settings panel and move the export button next to the import one, please.\n";
    }
    sample_id = core::new_uuid_v4();
    auto made = share::generate_bundle(sample_id, transcript, "App: Editor\nWindow: notes", "Edited notes", shots);
    if (!made) throw std::runtime_error(made.error());
    sample_dir = made->dir;
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The benchmark's CPU column counts only the thread that runs it; the renderers work on every core.
void count_process_cpu(benchmark::State& state, double before) {
  state.counters["process_cpu_ms"] =
      benchmark::Counter((cpu_seconds(RUSAGE_SELF) - before) * 1e3, benchmark::Counter::kAvgIterations);
}

double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_GenerateBundle(benchmark::State& state) {
  Fixture& f = fixture();
  const double cpu_before = cpu_seconds(RUSAGE_SELF);
  for (auto _ : state) {
    const std::string id = core::new_uuid_v4();
    auto made = share::generate_bundle(id, f.transcript, "App: Editor\nWindow: notes", "Edited notes", f.shots);
    if (!made) return state.SkipWithError(made.error().c_str());
    state.PauseTiming();
    fs::remove_all(made->dir);
    state.ResumeTiming();
  }
  count_process_cpu(state, cpu_before);
}

void BM_RenderCompositePng(benchmark::State& state) {
  Fixture& f = fixture();
  const double cpu_before = cpu_seconds(RUSAGE_SELF);
  for (auto _ : state) {
    auto drawn = share::render_composite_png(f.sample_dir);
    if (!drawn) return state.SkipWithError(drawn.error().c_str());
  }
  count_process_cpu(state, cpu_before);
}

void BM_PeerChromiumPrintToPdf(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path profile = f.home / "chromium-profile";
  platform::ProcessSpec print;
  print.program = "chromium";
  print.args = {"--headless", "--no-sandbox", "--disable-gpu", "--no-pdf-header-footer",
                "--user-data-dir=" + profile.string(), "--print-to-pdf=" + (f.home / "peer.pdf").string(),
                "file://" + (f.sample_dir / "index.html").string()};
  print.timeout = std::chrono::seconds(120);
  const double cpu_before = children_cpu_seconds();
  for (auto _ : state) {
    auto printed = platform::run_checked(print);
    if (!printed) return state.SkipWithError(printed.error().c_str());
  }
  state.counters["child_cpu_ms"] =
      benchmark::Counter((children_cpu_seconds() - cpu_before) * 1e3, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_GenerateBundle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderCompositePng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerChromiumPrintToPdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
