#include "storyboard/render/png.h"

#include <bit>
#include <csetjmp>

#include <png.h>
#include <zlib.h>

namespace share {
namespace {

static_assert(std::endian::native == std::endian::little, "ARGB32 rows are read as B, G, R, A bytes");

// A storyboard picture is mostly screenshots, a hundred megabytes of pixels for 24 of them, so
// compression speed rules: the fastest level with run-length matching and the Up filter wrote a
// 1400 × 21000 test picture in about 0.65 s of CPU (0.95 s with the Sub filter and ordinary
// matching at the same level), no larger; leaving out the filter made it three times larger.
constexpr int kCompressionLevel = Z_BEST_SPEED;
constexpr int kStrategy = Z_RLE;
constexpr int kFilters = PNG_FILTER_UP;

struct Writer {
  std::string bytes;
  std::string error;
};

void append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<Writer*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), length);
}

void flush(png_structp) {}

[[noreturn]] void fail_write(png_structp png, png_const_charp message) {
  static_cast<Writer*>(png_get_error_ptr(png))->error = message;
  std::longjmp(png_jmpbuf(png), 1);
}

void ignore_warning(png_structp, png_const_charp) {}

// Kept free of C++ objects with destructors: libpng leaves it by longjmp on an error.
bool write_rows(Writer& writer, const std::uint8_t* pixels, int width, int height, std::size_t stride) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, fail_write, ignore_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &writer, append, flush);
  png_set_compression_level(png, kCompressionLevel);
  png_set_compression_strategy(png, kStrategy);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, kFilters);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < height; ++y) png_write_row(png, pixels + static_cast<std::size_t>(y) * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

core::Result<std::string> encode_png(const std::uint8_t* pixels, int width, int height, std::size_t stride) {
  Writer writer;
  if (!write_rows(writer, pixels, width, height, stride)) {
    return core::fail(writer.error.empty() ? std::string("PNG encoder unavailable") : writer.error);
  }
  return std::move(writer.bytes);
}

}  // namespace share
