#include "storyboard/render/png.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "core/replace_file.h"
#include "storyboard/render/deflate_rle.h"

namespace share {
namespace {

static_assert(std::endian::native == std::endian::little, "ARGB32 rows are read as B, G, R, A bytes");

// A storyboard picture is mostly screenshots, a hundred megabytes of pixels for 24 of them, so
// compression speed rules: run-length matching after the Up filter keeps such a picture as small
// as zlib's fastest setting (leaving out the filter made it three times larger), and our own
// encoder for just that does it in less than half the time. Blocks of 16 KiB adapt their codes
// to the picture often enough to come out a little smaller than zlib (32 KiB and more: larger).
//
// Runs of the byte before only ever look one byte back, and each run's first row is stored
// without a filter, so runs compress independently into pieces of one valid stream: each run
// ends on a byte boundary (as a sync flush does), one empty final block closes the stream and the
// checksums are combined.
constexpr std::uint8_t kFilterNone = 0;
constexpr std::uint8_t kFilterUp = 2;
// Filtered rows are coded this many bytes at a time, each stretch a block with its own codes.
constexpr std::size_t kStagingBytes = std::size_t{16} << 10;
// Compressed output grows in blocks this large, each written as one IDAT chunk; they are never
// zero-filled (growing one string would clear the whole output again at every doubling).
constexpr std::size_t kBlockBytes = std::size_t{4} << 20;
// zlib header: deflate with a 32 KiB window, "fastest" level hint, check bits.
constexpr std::string_view kZlibHeader("\x78\x01", 2);
// An empty final block with fixed codes: BFINAL, BTYPE 01, end-of-block.
constexpr std::string_view kFinalBlock("\x03\x00", 2);

struct Block {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  uLong crc = 0;  // of data[0, size)
};

}  // namespace

struct PngRun::State {
  int width = 0;
  int rows = 0;
  std::size_t row_bytes = 0;  // filter byte + RGB
  std::vector<std::uint8_t> above;  // the previous row's RGB, empty before the first row
  std::vector<std::uint8_t> rgb;  // scratch for converted rows
  std::vector<std::uint8_t> staging;
  std::size_t staged = 0;
  RleDeflater deflater;
  bool finished = false;
  std::string error;
  std::vector<Block> blocks;
  uLong adler = 1;
  std::size_t raw_size = 0;

  void keep(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      if (blocks.empty() || blocks.back().size == kBlockBytes) {
        blocks.push_back({std::make_unique_for_overwrite<std::uint8_t[]>(kBlockBytes), 0, 0});
      }
      Block& block = blocks.back();
      const std::size_t n = std::min(bytes.size(), kBlockBytes - block.size);
      std::memcpy(block.data.get() + block.size, bytes.data(), n);
      block.size += n;
      bytes = bytes.subspan(n);
    }
  }

  void pump() {
    if (staged == 0) return;
    adler = adler32(adler, staging.data(), static_cast<uInt>(staged));
    raw_size += staged;
    keep(deflater.add_block(std::span(staging.data(), staged)));
    staged = 0;
  }

  void add_row(const std::uint8_t* row) {
    if (finished || !error.empty()) return;
    if (staging.size() - staged < row_bytes) pump();
    std::uint8_t* out = staging.data() + staged;
    const std::size_t n = row_bytes - 1;
    if (above.empty()) {
      out[0] = kFilterNone;
      std::memcpy(out + 1, row, n);
      above.resize(n);
    } else {
      out[0] = kFilterUp;
      for (std::size_t i = 0; i < n; ++i) out[i + 1] = static_cast<std::uint8_t>(row[i] - above[i]);
    }
    std::memcpy(above.data(), row, n);
    staged += row_bytes;
    ++rows;
  }
};

PngRun::PngRun(int width) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.width = width;
  s.row_bytes = 1 + static_cast<std::size_t>(std::max(width, 0)) * 3;
  s.rgb.resize(s.row_bytes - 1);
  s.staging.resize(std::max(s.row_bytes, kStagingBytes / s.row_bytes * s.row_bytes));
  if (width <= 0) s.error = "empty picture";
}

PngRun::PngRun(PngRun&&) noexcept = default;
PngRun& PngRun::operator=(PngRun&&) noexcept = default;
PngRun::~PngRun() = default;

int PngRun::width() const { return state_->width; }
int PngRun::rows() const { return state_->rows; }

void PngRun::add_rgb_row(const std::uint8_t* rgb) { state_->add_row(rgb); }

void PngRun::add_argb_rows(const std::uint8_t* pixels, int rows, std::size_t stride) {
  State& s = *state_;
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* p = pixels + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < s.width; ++x) {
      s.rgb[3 * x] = p[4 * x + 2];
      s.rgb[3 * x + 1] = p[4 * x + 1];
      s.rgb[3 * x + 2] = p[4 * x];
    }
    s.add_row(s.rgb.data());
  }
}

void PngRun::add_plain_rows(int rows, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  State& s = *state_;
  for (int x = 0; x < s.width; ++x) {
    s.rgb[3 * x] = r;
    s.rgb[3 * x + 1] = g;
    s.rgb[3 * x + 2] = b;
  }
  for (int y = 0; y < rows; ++y) s.add_row(s.rgb.data());
}

core::Status PngRun::finish() {
  State& s = *state_;
  if (!s.finished) {
    s.finished = true;
    s.pump();
    s.keep(s.deflater.flush());
    for (Block& block : s.blocks) block.crc = crc32(0, block.data.get(), static_cast<uInt>(block.size));
  }
  if (!s.error.empty()) return core::fail(s.error);
  return {};
}

namespace {

using ChunkHead = std::array<char, 8>;  // length, type
using ChunkTail = std::array<char, 4>;  // CRC

void put_u32(char* out, std::uint32_t value) {
  out[0] = static_cast<char>(value >> 24);
  out[1] = static_cast<char>(value >> 16);
  out[2] = static_cast<char>(value >> 8);
  out[3] = static_cast<char>(value);
}

// The pieces of a file made of chunks; heads and tails live here so the pieces can point at them.
class ChunkList {
 public:
  explicit ChunkList(std::size_t chunks) {
    heads_.reserve(chunks);
    tails_.reserve(chunks);
    small_.reserve(chunks);
  }

  void raw(std::string_view bytes) { pieces_.push_back(bytes); }

  // `data_crc` is the CRC of `data` alone (computed where the data was made).
  void chunk(const char type[4], std::string_view data, uLong data_crc) {
    ChunkHead& head = heads_.emplace_back();
    put_u32(head.data(), static_cast<std::uint32_t>(data.size()));
    std::memcpy(head.data() + 4, type, 4);
    const uLong type_crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    ChunkTail& tail = tails_.emplace_back();
    put_u32(tail.data(), static_cast<std::uint32_t>(crc32_combine(type_crc, data_crc, static_cast<z_off_t>(data.size()))));
    pieces_.push_back(std::string_view(head.data(), head.size()));
    if (!data.empty()) pieces_.push_back(data);
    pieces_.push_back(std::string_view(tail.data(), tail.size()));
  }

  // A chunk whose data is made here.
  void chunk(const char type[4], std::string data) {
    const std::string& kept = small_.emplace_back(std::move(data));
    chunk(type, kept, crc32(0, reinterpret_cast<const Bytef*>(kept.data()), static_cast<uInt>(kept.size())));
  }

  [[nodiscard]] std::span<const std::string_view> pieces() const { return pieces_; }

 private:
  std::vector<ChunkHead> heads_;
  std::vector<ChunkTail> tails_;
  std::vector<std::string> small_;
  std::vector<std::string_view> pieces_;
};

}  // namespace

core::Status write_png(const std::filesystem::path& target, std::span<const PngRun> runs, core::Flush flush) {
  if (runs.empty()) return core::fail("empty picture");
  const int width = runs.front().width();
  long long height = 0;
  std::size_t chunks = 5;
  for (const PngRun& run : runs) {
    const PngRun::State& s = *run.state_;
    if (!s.error.empty()) return core::fail(s.error);
    if (!s.finished || s.width != width) return core::fail("PNG compression failed");
    height += s.rows;
    chunks += s.blocks.size();
  }
  if (height <= 0) return core::fail("empty picture");
  if (height > 0x7FFFFFFF) return core::fail("picture too tall for PNG");

  ChunkList file(chunks);
  file.raw(std::string_view("\x89PNG\r\n\x1a\n", 8));
  std::string header(13, '\0');
  put_u32(header.data(), static_cast<std::uint32_t>(width));
  put_u32(header.data() + 4, static_cast<std::uint32_t>(height));
  std::memcpy(header.data() + 8, "\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, adaptive filters, no interlace
  file.chunk("IHDR", std::move(header));
  file.chunk("IDAT", std::string(kZlibHeader));
  uLong adler = 1;
  for (const PngRun& run : runs) {
    const PngRun::State& s = *run.state_;
    adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.raw_size));
    for (const Block& block : s.blocks) {
      file.chunk("IDAT", std::string_view(reinterpret_cast<const char*>(block.data.get()), block.size), block.crc);
    }
  }
  std::string end(kFinalBlock);
  end.resize(end.size() + 4);
  put_u32(end.data() + kFinalBlock.size(), static_cast<std::uint32_t>(adler));
  file.chunk("IDAT", std::move(end));
  file.chunk("IEND", std::string());
  return core::replace_file(target, file.pieces(), flush);
}

}  // namespace share
