#include "storyboard/render/composite.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "context/image/jpeg.h"
#include "context/image/resize.h"
#include "storyboard/render/canvas.h"
#include "storyboard/render/font.h"
#include "storyboard/render/heap_policy.h"
#include "storyboard/render/line_layout.h"
#include "storyboard/render/png.h"
#include "storyboard/render/scene_list.h"
#include "storyboard/render/step_title.h"
#include "storyboard/share/source.h"
#include "turn/text/wrap.h"

namespace share {
namespace {

namespace image = context::image;

constexpr int kCanvasWidth = 1400;
constexpr int kContentWidth = 1320;
constexpr int kLeft = 40;
constexpr int kMinHeight = 120;
constexpr double kBodyScale = 27;
constexpr double kTitleScale = 30;
constexpr int kBodyStep = 36;
constexpr int kTitleStep = 40;
constexpr Rgb kHeaderColour{20, 20, 24};
constexpr Rgb kTitleColour{40, 40, 48};
constexpr Rgb kSourceColour{90, 90, 100};

// One scene's text: the canvas from the end of the previous picture to the top of its own.
struct SceneText {
  std::vector<std::string> title_lines;
  std::vector<std::string> source_lines;
};

// Missing or unreadable counts as empty.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t worker_count() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

// scenes.json names files inside the bundle folder; a name that reaches elsewhere is treated as
// a missing file rather than read.
bool read_picture(const std::filesystem::path& dir, const std::string& name, image::Image& decoded) {
  const std::filesystem::path file(name);
  if (name.empty() || file != file.filename() || name == "." || name == "..") return false;
  std::string bytes = read_text(dir / file);
  return !bytes.empty() &&
         image::decode_jpeg_into(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), kContentWidth,
                                 decoded) &&
         decoded.width > 0 && decoded.height > 0;
}

// Scratch space one thread reuses for all the pictures it draws.
struct PictureScratch {
  image::Image decoded, scaled;
  std::vector<std::uint8_t> row = std::vector<std::uint8_t>(std::size_t{kCanvasWidth} * 3, 0xFF);
};

// A scene's picture scaled to 1320 wide on white margins, compressed, or nothing when it cannot
// be read.
std::optional<PngRun> picture_run(const std::filesystem::path& dir, const ListedScene& scene, PictureScratch& scratch) {
  if (!read_picture(dir, scene.file, scratch.decoded)) return std::nullopt;
  const image::Image& decoded = scratch.decoded;
  const int height = std::max(1, static_cast<int>(std::lround(double(decoded.height) * kContentWidth / decoded.width)));
  image::resize_into(decoded.view(), {kContentWidth, height}, image::Filter::Triangle, scratch.scaled);
  const image::Image& picture = scratch.scaled;
  const bool rgba = picture.order == image::PixelOrder::Rgba;
  PngRun run(kCanvasWidth);
  std::uint8_t* out = scratch.row.data() + std::size_t{kLeft} * 3;  // the margins stay white
  for (int y = 0; y < picture.height; ++y) {
    const std::uint8_t* in = picture.pixels.data() + static_cast<std::size_t>(y) * picture.width * 4;
    for (int x = 0; x < kContentWidth; ++x) {
      out[3 * x] = in[4 * x + (rgba ? 0 : 2)];
      out[3 * x + 1] = in[4 * x + 1];
      out[3 * x + 2] = in[4 * x + (rgba ? 2 : 0)];
    }
    run.add_rgb_row(scratch.row.data());
  }
  if (!run.finish()) return std::nullopt;
  return run;
}

// Wrapping measures with the font's one FreeType face, so it stays on this thread.
SceneText scene_text(std::size_t k, const ListedScene& scene, const LoadedFont& font) {
  SceneText text;
  text.title_lines = text::wrap_measured(step_title(k, scene.caption), kContentWidth, pixels_measure(font, kTitleScale));
  if (auto shown = scene.source ? format_source(*scene.source) : std::nullopt) {
    text.source_lines = text::wrap_measured(*shown, kContentWidth, pixels_measure(font, kBodyScale));
  }
  return text;
}

void draw_lines(Canvas& canvas, const std::vector<std::string>& lines, const LoadedFont& font, double scale, int step,
                Rgb colour, int& y) {
  for (const std::string& line : lines) {
    canvas.text(line, font, scale, kLeft, y, colour);
    y += step;
  }
}

PngRun compressed(const Canvas& canvas) {
  PngRun run(canvas.width());
  run.add_argb_rows(canvas.data(), canvas.height(), canvas.stride());
  (void)run.finish();  // a failure is reported again when the picture is written
  return run;
}

// The header lines from y = 40, down to where the first scene's text starts.
PngRun header_run(const std::vector<std::string>& lines, const LoadedFont& font) {
  Canvas canvas(kCanvasWidth, 40 + kBodyStep * static_cast<int>(lines.size()));
  int y = 40;
  draw_lines(canvas, lines, font, kBodyScale, kBodyStep, kHeaderColour, y);
  return compressed(canvas);
}

// From the end of the previous picture (or the header) to the top of this scene's picture.
PngRun scene_text_run(const SceneText& text, const LoadedFont& font) {
  const int height = 44 + kTitleStep * static_cast<int>(text.title_lines.size()) +
                     kBodyStep * static_cast<int>(text.source_lines.size()) + 24;
  Canvas canvas(kCanvasWidth, height);
  int y = 44;
  draw_lines(canvas, text.title_lines, font, kTitleScale, kTitleStep, kTitleColour, y);
  draw_lines(canvas, text.source_lines, font, kBodyScale, kBodyStep, kSourceColour, y);
  return compressed(canvas);
}

}  // namespace

core::Result<std::filesystem::path> render_composite_png(const std::filesystem::path& dir) {
  hold_mmap_threshold();
  const std::string header = read_text(dir / "header.txt");
  const std::string scenes_json = read_text(dir / "scenes.json");
  auto font = load_font(needs_cjk(header) || needs_cjk(scenes_json));
  if (!font) return core::fail("No suitable system font available for composite image");
  const auto scenes = parse_scene_list(scenes_json);

  // Pictures are most of the work: decoding, scaling and compressing them is shared out over
  // the cores from the start, while this thread draws the text (one FreeType face) and then
  // joins in. Every stretch of rows is compressed where it is made, so the whole picture is
  // never held in memory.
  std::vector<std::optional<PngRun>> pictures(scenes.size());
  std::atomic<std::size_t> next_picture{0};
  auto draw_pictures = [&] {
    PictureScratch scratch;
    for (std::size_t i = next_picture++; i < scenes.size(); i = next_picture++) pictures[i] = picture_run(dir, scenes[i], scratch);
  };
  std::vector<PngRun> runs;
  {
    std::vector<std::jthread> helpers;
    for (std::size_t w = 1; w < worker_count() && w < scenes.size(); ++w) helpers.emplace_back(draw_pictures);

    runs.push_back(header_run(text::wrap_measured(header, kContentWidth, pixels_measure(*font, kBodyScale)), *font));
    std::vector<PngRun> texts;
    texts.reserve(scenes.size());
    for (std::size_t i = 0; i < scenes.size(); ++i) texts.push_back(scene_text_run(scene_text(i + 1, scenes[i], *font), *font));
    draw_pictures();
    helpers.clear();  // joins

    // A scene whose picture cannot be read is left out whole; it still used up its step number.
    for (std::size_t i = 0; i < scenes.size(); ++i) {
      if (!pictures[i]) continue;
      runs.push_back(std::move(texts[i]));
      runs.push_back(std::move(*pictures[i]));
    }
  }
  int used = 0;
  for (const PngRun& run : runs) used += run.rows();
  PngRun bottom(kCanvasWidth);
  bottom.add_plain_rows(std::max(40, kMinHeight - used), 0xFF, 0xFF, 0xFF);
  (void)bottom.finish();
  runs.push_back(std::move(bottom));

  // Drawn afresh on every copy, so it is not worth waiting for the disk.
  const auto target = dir / "storyboard-composite.png";
  if (auto written = write_png(target, runs, core::Flush::skip); !written) return core::fail("composite save: " + written.error());
  return target;
}

}  // namespace share
