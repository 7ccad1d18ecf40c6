// Resident memory over many renders of one CJK storyboard: its PDF (`share::render_pdf`) and its
// composite picture (`share::render_composite_png`) drawn side by side on a pool of two threads,
// as the app's blocking pool runs them, 50 times. A process that keeps every render's fonts
// grows with each storyboard; one that shares its font faces settles after the first render.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "context/image/jpeg.h"
#include "core/file_io.h"
#include "core/uuid.h"
#include "storyboard/render/composite.h"
#include "storyboard/render/pdf.h"
#include "storyboard/share/bundle.h"
#include "screen_like_jpeg.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRenders = 50;

using bench::screen_like_jpeg;

// `count` different ideographs from `first` on, so the glyph caches see a real spread of them.
std::string ideographs(char32_t first, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const char32_t c = first + static_cast<char32_t>(i * 7);
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
    if (i % 40 == 39) out += '\n';
  }
  return out;
}

struct Fixture {
  fs::path home;
  fs::path dir;
  std::string header;
  std::vector<share::SceneShot> shots;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "tavro-storyboard-memory-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    for (int i = 0; i < 4; ++i) {
      shots.push_back({"\u6b65\u9aa4 " + std::to_string(i + 1) + " " + ideographs(U'\u4e00' + 300 * i, 30),
                       screen_like_jpeg(i), "https://example.com/\u9875\u9762/" + std::to_string(i)});
    }
    const std::string transcript = ideographs(U'\u4e00', 600) + "\nMove the export button next to import.";
    auto made = share::generate_bundle(core::new_uuid_v4(), transcript, "App: \u7f16\u8f91\u5668", "\u7f16\u8f91", shots);
    if (!made) throw std::runtime_error(made.error());
    dir = made->dir;
    auto text = core::read_file(dir / "header.txt");
    if (!text) throw std::runtime_error(text.error());
    header = *text;
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
};

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// One storyboard's two renderings at once, each on a pool thread; empty, or the first failure.
std::string render_both(boost::asio::thread_pool& pool, const Fixture& f) {
  std::packaged_task<std::string()> pdf([&f] {
    auto done = share::render_pdf(f.header, f.shots, f.dir);
    return done ? std::string() : done.error();
  });
  std::packaged_task<std::string()> png([&f] {
    auto done = share::render_composite_png(f.dir);
    return done ? std::string() : done.error();
  });
  auto pdf_error = pdf.get_future();
  auto png_error = png.get_future();
  boost::asio::post(pool, std::move(pdf));
  boost::asio::post(pool, std::move(png));
  std::string pdf_message = pdf_error.get();
  std::string png_message = png_error.get();
  return pdf_message.empty() ? png_message : pdf_message;
}

// `growth_after_first_mb` is the goal's figure (at most 30 MB); its peer is the first render's
// own growth, `first_render_growth_mb`, measured in the same run. Only the first repetition
// starts from a process that has never rendered, so later ones show a first render like any other.
void BM_CjkRenderMemory(benchmark::State& state) {
  static Fixture f;
  boost::asio::thread_pool pool(2);
  for (auto _ : state) {
    const double start = resident_mb();
    if (auto error = render_both(pool, f); !error.empty()) return state.SkipWithError(error.c_str());
    const double after_first = resident_mb();
    for (int i = 1; i < kRenders; ++i) {
      if (auto error = render_both(pool, f); !error.empty()) return state.SkipWithError(error.c_str());
    }
    const double after_all = resident_mb();
    state.counters["first_render_growth_mb"] = after_first - start;
    state.counters["growth_after_first_mb"] = after_all - after_first;
    state.counters["rss_mb"] = after_all;
  }
  pool.join();
}

BENCHMARK(BM_CjkRenderMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
