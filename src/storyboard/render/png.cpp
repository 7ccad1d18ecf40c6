#include "storyboard/render/png.h"

#include <bit>
#include <memory>
#include <thread>
#include <vector>

#include <zlib.h>

namespace share {
namespace {

static_assert(std::endian::native == std::endian::little, "ARGB32 rows are read as B, G, R, A bytes");

// A storyboard picture is mostly screenshots, a hundred megabytes of pixels for 24 of them, so
// compression speed rules: the fastest level with run-length matching and the Up filter wrote a
// 1400 × 21000 test picture in about 0.65 s of CPU (0.95 s with the Sub filter and ordinary
// matching at the same level), no larger; leaving out the filter made it three times larger.
//
// Run-length matching only ever looks one byte back, so bands of rows compress independently
// into one valid stream: each band ends on a byte boundary (a sync flush) and the checksums are
// combined. The bands are compressed on all cores at once.
constexpr int kCompressionLevel = Z_BEST_SPEED;
constexpr int kStrategy = Z_RLE;
constexpr int kFilterUp = 2;

void put_u32(std::string& out, std::uint32_t value) {
  const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
  out.append(bytes, 4);
}

void put_chunk(std::string& out, const char type[4], std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  auto crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

struct Band {
  int first_row = 0, rows = 0;
  bool last = false;
  // Raw deflate data ending on a byte boundary, in a buffer sized for the worst case up front
  // and never zero-filled: growing a string row by row cleared a gigabyte for a tall picture.
  std::unique_ptr<std::uint8_t[]> deflated;
  std::size_t deflated_size = 0;
  uLong adler = 1;
  std::size_t raw_size = 0;
  bool ok = false;
};

// Filters each row of the band against the row above it (the one before the band too) and
// compresses the result.
void compress_band(Band& band, const std::uint8_t* pixels, int width, std::size_t stride) {
  const std::size_t row_bytes = 1 + static_cast<std::size_t>(width) * 3;
  std::vector<std::uint8_t> row(row_bytes), above(row_bytes - 1, 0), current(row_bytes - 1);
  z_stream z{};
  if (deflateInit2(&z, kCompressionLevel, Z_DEFLATED, -15, 8, kStrategy) != Z_OK) return;
  auto rgb_of = [&](int y, std::vector<std::uint8_t>& out) {
    const std::uint8_t* p = pixels + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      out[3 * x] = p[4 * x + 2];
      out[3 * x + 1] = p[4 * x + 1];
      out[3 * x + 2] = p[4 * x];
    }
  };
  if (band.first_row > 0) rgb_of(band.first_row - 1, above);
  // The sync flush at the end of a band adds a few bytes beyond deflate's own bound.
  const uLong capacity = deflateBound(&z, static_cast<uLong>(row_bytes) * static_cast<uLong>(band.rows)) + 64;
  band.deflated = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  z.next_out = band.deflated.get();
  z.avail_out = static_cast<uInt>(capacity);
  bool ok = true;
  for (int i = 0; i < band.rows && ok; ++i) {
    rgb_of(band.first_row + i, current);
    row[0] = kFilterUp;
    for (std::size_t b = 0; b < current.size(); ++b) row[b + 1] = static_cast<std::uint8_t>(current[b] - above[b]);
    std::swap(above, current);
    band.adler = adler32(band.adler, row.data(), static_cast<uInt>(row.size()));
    band.raw_size += row.size();
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    const bool end = i + 1 == band.rows;
    const int flush = end ? (band.last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH;
    const int status = deflate(&z, flush);
    // With room for the worst case, every call takes all its input; anything else is a failure.
    if (status == Z_STREAM_ERROR || z.avail_in != 0 || (end && z.avail_out == 0)) ok = false;
  }
  band.deflated_size = capacity - z.avail_out;
  deflateEnd(&z);
  band.ok = ok;
}

}  // namespace

core::Result<std::string> encode_png(const std::uint8_t* pixels, int width, int height, std::size_t stride) {
  if (width <= 0 || height <= 0) return core::fail("empty picture");
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int band_count = std::min(height, cores);
  std::vector<Band> bands(static_cast<std::size_t>(band_count));
  for (int i = 0; i < band_count; ++i) {
    bands[i].first_row = static_cast<int>(static_cast<long long>(height) * i / band_count);
    bands[i].rows = static_cast<int>(static_cast<long long>(height) * (i + 1) / band_count) - bands[i].first_row;
    bands[i].last = i + 1 == band_count;
  }
  {
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < bands.size(); ++i) {
      helpers.emplace_back([&, i] { compress_band(bands[i], pixels, width, stride); });
    }
    compress_band(bands[0], pixels, width, stride);
  }

  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height));
  header.append("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, adaptive filters, no interlace
  put_chunk(out, "IHDR", header);
  uLong adler = 1;
  put_chunk(out, "IDAT", std::string_view("\x78\x01", 2));
  for (const Band& band : bands) {
    if (!band.ok) return core::fail("PNG compression failed");
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.raw_size));
    // Chunks stay well below the format's 2^31-byte limit whatever the picture's height.
    const std::string_view deflated(reinterpret_cast<const char*>(band.deflated.get()), band.deflated_size);
    for (std::size_t at = 0; at < deflated.size(); at += std::size_t{1} << 24) {
      put_chunk(out, "IDAT", deflated.substr(at, std::size_t{1} << 24));
    }
  }
  std::string trailer;
  put_u32(trailer, static_cast<std::uint32_t>(adler));
  put_chunk(out, "IDAT", trailer);
  put_chunk(out, "IEND", {});
  return out;
}

}  // namespace share
