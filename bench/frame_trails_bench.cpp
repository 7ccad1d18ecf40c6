// What the storyboard pipeline spends on frame trails and annotation: `FrameTrails` over the 240
// frames of a two-minute turn (1600 × 900 JPEGs at the capture's quality 0.4), and one
// annotation of such a frame with a 60-point trail. Peers in the same run: a plain TurboJPEG
// decode of the same 240 frames (the work a trail computation cannot avoid for each distinct
// frame), and a decode plus re-encode at quality 85 of the annotated frame without drawing.
//
// Two turns: "realistic" is someone reading and pointing: eight stretches of 15 s over two
// documents and a few scroll positions, with a caret blinking, so a handful of distinct frames
// repeat; "scrolling" changes the screen in every frame (240 distinct JPEGs), the worst case.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "context/trails/cursor_annotation.h"
#include "context/trails/frame_trails.h"
#include "context/image/jpeg.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using context::capture_session::CursorEventType;
using context::capture_session::CursorPoint;
using context::capture_session::SessionFrame;
using context::image::Image;

constexpr int kWidth = 1600, kHeight = 900, kFrames = 240, kQuality = 40;

// A document window: title bar, side panel, lines of text; `variant` changes the words.
std::vector<std::string> drawing(int variant) {
  std::vector<std::string> args = {"-size", "1600x900", "xc:#f4f4f4",
                                   "-fill", variant == 0 ? "#2b2b2b" : "#1d3557", "-draw", "rectangle 0,0 1600,36",
                                   "-fill", "#e0e4ea", "-draw", "rectangle 0,36 280,900",
                                   "-font", "DejaVu-Sans", "-pointsize", "14", "-fill", "#222222"};
  for (int i = 0; i < 24; ++i) {
    args.insert(args.end(), {"-annotate", "+20+" + std::to_string(80 + 32 * i), "Folder " + std::to_string(i + variant)});
  }
  args.insert(args.end(), {"-pointsize", "16"});
  for (int i = 0; i < 40; ++i) {
    args.insert(args.end(), {"-annotate", "+320+" + std::to_string(70 + 40 * i),
                             "Line " + std::to_string(i) + (variant == 0 ? ": the build server failed twice last night, the disk was full"
                                                                         : ": quarterly planning, budget review and the hiring plan")});
  }
  return args;
}

Image draw_screen(int variant) {
  std::string pattern = (fs::temp_directory_path() / "tavro-trails-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path folder = pattern;
  platform::ProcessSpec convert;
  convert.program = "convert";
  convert.args = drawing(variant);
  convert.args.push_back("-quality");
  convert.args.push_back("100");
  convert.args.push_back((folder / "screen.jpg").string());
  auto made = platform::run_checked(convert);
  std::vector<std::uint8_t> bytes;
  if (made) {
    const auto path = folder / "screen.jpg";
    bytes.resize(fs::file_size(path));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) {
      bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
      std::fclose(file);
    }
  }
  fs::remove_all(folder);
  if (!made) throw std::runtime_error(made.error());
  auto image = context::image::decode_jpeg(bytes);
  if (!image) throw std::runtime_error("could not read the drawn screen");
  return std::move(*image);
}

// The document area scrolled by `scroll` pixels, and a caret when `caret` is set.
std::vector<std::uint8_t> frame_jpeg(const Image& screen, int scroll, bool caret) {
  Image frame = screen;
  const std::size_t row_bytes = static_cast<std::size_t>(kWidth) * 4;
  const std::size_t left = 300 * 4;
  for (int y = 40; y < kHeight; ++y) {
    const int source = 40 + (y - 40 + scroll) % (kHeight - 40);
    std::copy_n(screen.pixels.begin() + static_cast<std::ptrdiff_t>(source * row_bytes + left), row_bytes - left,
                frame.pixels.begin() + static_cast<std::ptrdiff_t>(y * row_bytes + left));
  }
  if (caret) {
    for (int y = 452; y < 470; ++y) {
      for (int x = 900; x < 902; ++x) std::fill_n(frame.pixels.begin() + static_cast<std::ptrdiff_t>(y * row_bytes + x * 4), 3, 0);
    }
  }
  auto jpeg = context::image::encode_jpeg(frame.view(), kQuality);
  if (!jpeg) throw std::runtime_error(jpeg.error());
  return std::move(*jpeg);
}

const context::screenshot::Bounds kDisplay{0, 0, 1920, 1080};

struct Turns {
  std::vector<SessionFrame> realistic, scrolling;
};

const Turns& turns() {
  static const Turns made = [] {
    const Image screens[] = {draw_screen(0), draw_screen(1)};
    Turns t;
    for (int i = 0; i < kFrames; ++i) {
      const auto at = static_cast<std::uint64_t>(500 * i + 37);
      const int stretch = i / 30;
      t.realistic.push_back({frame_jpeg(screens[stretch % 2], 120 * (stretch / 2), i % 2 == 0), at, kDisplay});
      t.scrolling.push_back({frame_jpeg(screens[0], 3 * i, false), at, kDisplay});
    }
    return t;
  }();
  return made;
}

const std::vector<SessionFrame>& turn(int which) { return which == 0 ? turns().realistic : turns().scrolling; }

void BM_FrameTrails240(benchmark::State& state) {
  const auto& frames = turn(static_cast<int>(state.range(0)));
  std::size_t views = 0;
  for (auto _ : state) {
    context::frame_trails::FrameTrails trails(frames);
    views = 1;
    for (std::size_t i = 1; i < trails.windows.size(); ++i) views += trails.windows[i] != trails.windows[i - 1];
    benchmark::DoNotOptimize(trails);
  }
  state.counters["views"] = static_cast<double>(views);
}
BENCHMARK(BM_FrameTrails240)->ArgName("scrolling")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PeerDecode240(benchmark::State& state) {
  const auto& frames = turn(static_cast<int>(state.range(0)));
  double bytes = 0;
  for (const auto& f : frames) bytes += static_cast<double>(f.jpeg.size());
  for (auto _ : state) {
    for (const auto& f : frames) benchmark::DoNotOptimize(context::image::decode_jpeg(f.jpeg));
  }
  state.counters["kb_per_frame"] = bytes / kFrames / 1024;
}
BENCHMARK(BM_PeerDecode240)->ArgName("scrolling")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Two seconds of pointing across the document, a sample every 33 ms, two of them clicks.
std::vector<CursorPoint> trail_60() {
  std::vector<CursorPoint> points;
  for (int i = 0; i < 60; ++i) {
    const bool click = i == 20 || i == 45;
    points.push_back({400.0 + 20 * i, 300.0 + 5 * (i % 12), 33u * static_cast<std::uint64_t>(i),
                      click ? CursorEventType::Click : CursorEventType::Move});
  }
  return points;
}

void BM_Annotate1600(benchmark::State& state) {
  const auto& jpeg = turns().realistic.front().jpeg;
  const auto trail = trail_60();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        context::cursor_annotation::annotate_with_cursor_trail(jpeg, trail, trail.back(), 0, 0, 1920));
  }
}
BENCHMARK(BM_Annotate1600)->Unit(benchmark::kMillisecond);

void BM_PeerDecodeEncode1600(benchmark::State& state) {
  const auto& jpeg = turns().realistic.front().jpeg;
  for (auto _ : state) {
    auto image = context::image::decode_jpeg(jpeg);
    benchmark::DoNotOptimize(context::image::encode_jpeg(image->view(), 85));
  }
}
BENCHMARK(BM_PeerDecodeEncode1600)->Unit(benchmark::kMillisecond);

}  // namespace
