#include "storyboard/render/composite.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "context/image/jpeg.h"
#include "context/image/resize.h"
#include "core/replace_file.h"
#include "storyboard/render/canvas.h"
#include "storyboard/render/font.h"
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

struct Block {
  std::vector<std::string> title_lines;
  std::vector<std::string> source_lines;
  image::Image picture;  // exactly 1320 wide
};

// Missing or unreadable counts as empty.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t worker_count() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

// Runs work(i, worker) for i = 0 … count - 1 spread over worker_count() threads, each index once,
// and waits for all; `worker` (below worker_count()) lets a job keep scratch space per thread.
void parallel_for(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work) {
  const std::size_t workers = worker_count();
  auto stride = [&](std::size_t first) {
    for (std::size_t i = first; i < count; i += workers) work(i, first);
  };
  std::vector<std::jthread> helpers;
  for (std::size_t w = 1; w < workers && w < count; ++w) helpers.emplace_back(stride, w);
  stride(0);
}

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

// Each scene's picture, 1320 wide, or nothing when it cannot be read. Decoding and scaling are
// most of the work, so the scenes are shared out over the cores; each worker keeps one decode
// buffer for all its scenes.
std::vector<std::optional<image::Image>> scaled_pictures(const std::filesystem::path& dir,
                                                         const std::vector<ListedScene>& scenes) {
  std::vector<std::optional<image::Image>> pictures(scenes.size());
  std::vector<image::Image> decoded(worker_count());  // one decode buffer per thread, reused
  parallel_for(scenes.size(), [&](std::size_t i, std::size_t worker) {
    image::Image& scratch = decoded[worker];
    if (!read_picture(dir, scenes[i].file, scratch)) return;
    const int height = std::max(1, static_cast<int>(std::lround(double(scratch.height) * kContentWidth / scratch.width)));
    pictures[i] = image::resize(scratch.view(), {kContentWidth, height}, image::Filter::Triangle);
  });
  return pictures;
}

// Wrapping measures with the font's one FreeType face, so it stays on this thread.
Block make_block(std::size_t k, const ListedScene& scene, const LoadedFont& font, image::Image picture) {
  Block block;
  block.picture = std::move(picture);
  block.title_lines = text::wrap_measured(step_title(k, scene.caption), kContentWidth, pixels_measure(font, kTitleScale));
  if (auto shown = scene.source ? format_source(*scene.source) : std::nullopt) {
    block.source_lines = text::wrap_measured(*shown, kContentWidth, pixels_measure(font, kBodyScale));
  }
  return block;
}

int canvas_height(const std::vector<std::string>& header_lines, const std::vector<Block>& blocks) {
  std::size_t height = 80 + kBodyStep * header_lines.size();
  for (const Block& block : blocks) {
    height += 68 + kTitleStep * block.title_lines.size() + kBodyStep * block.source_lines.size() +
              static_cast<std::size_t>(block.picture.height);
  }
  return static_cast<int>(std::max<std::size_t>(height, kMinHeight));
}

void draw_lines(Canvas& canvas, const std::vector<std::string>& lines, const LoadedFont& font, double scale, int step,
                Rgb colour, int& y) {
  for (const std::string& line : lines) {
    canvas.text(line, font, scale, kLeft, y, colour);
    y += step;
  }
}

}  // namespace

core::Result<std::filesystem::path> render_composite_png(const std::filesystem::path& dir) {
  const std::string header = read_text(dir / "header.txt");
  const std::string scenes_json = read_text(dir / "scenes.json");
  auto font = load_font(needs_cjk(header) || needs_cjk(scenes_json));
  if (!font) return core::fail("No suitable system font available for composite image");

  const auto header_lines = text::wrap_measured(header, kContentWidth, pixels_measure(*font, kBodyScale));
  const auto scenes = parse_scene_list(scenes_json);
  std::vector<std::optional<image::Image>> pictures = scaled_pictures(dir, scenes);
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    if (pictures[i]) blocks.push_back(make_block(i + 1, scenes[i], *font, std::move(*pictures[i])));
  }

  Canvas canvas(kCanvasWidth, canvas_height(header_lines, blocks));
  int y = 40;
  draw_lines(canvas, header_lines, *font, kBodyScale, kBodyStep, kHeaderColour, y);
  std::vector<int> picture_tops;
  for (const Block& block : blocks) {
    y += 44;
    draw_lines(canvas, block.title_lines, *font, kTitleScale, kTitleStep, kTitleColour, y);
    draw_lines(canvas, block.source_lines, *font, kBodyScale, kBodyStep, kSourceColour, y);
    picture_tops.push_back(y + 24);
    y += 24 + block.picture.height;
  }
  // The pictures fill rows of their own, so they are copied in on every core; the text above
  // shares one FreeType face and stays on this thread.
  parallel_for(blocks.size(), [&](std::size_t i, std::size_t) { canvas.picture(blocks[i].picture, kLeft, picture_tops[i]); });

  const auto target = dir / "storyboard-composite.png";
  auto png = encode_png(canvas.data(), canvas.width(), canvas.height(), canvas.stride());
  if (!png) return core::fail("composite save: " + png.error());
  if (auto written = core::replace_file(target, *png); !written) return core::fail("composite save: " + written.error());
  return target;
}

}  // namespace share
