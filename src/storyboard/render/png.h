#pragma once
// PNG writing of an opaque picture made in runs of rows. Each run is compressed on its own, on
// whichever thread makes its rows, so a tall picture is drawn and compressed on every core at
// once and never held whole; the runs are then joined in order into one picture.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "core/replace_file.h"
#include "core/result.h"

namespace share {

class PngRun {
 public:
  explicit PngRun(int width);
  PngRun(PngRun&&) noexcept;
  PngRun& operator=(PngRun&&) noexcept;
  PngRun(const PngRun&) = delete;
  PngRun& operator=(const PngRun&) = delete;
  ~PngRun();

  // One row of width × 3 bytes of 8-bit RGB.
  void add_rgb_row(const std::uint8_t* rgb);
  // Rows of cairo's native ARGB32 (B, G, R, A bytes on little-endian machines), every pixel opaque.
  void add_argb_rows(const std::uint8_t* pixels, int rows, std::size_t stride);
  // `rows` rows of one colour.
  void add_plain_rows(int rows, std::uint8_t r, std::uint8_t g, std::uint8_t b);
  // Ends the run; no rows may follow. A failure here (or an earlier one) is reported again by
  // write_png.
  core::Status finish();

  [[nodiscard]] int width() const;
  [[nodiscard]] int rows() const;

  struct State;

 private:
  friend core::Status write_png(const std::filesystem::path& target, std::span<const PngRun> runs, core::Flush flush);
  std::unique_ptr<State> state_;
};

// Writes the finished runs, in order and all of one width, as one 8-bit RGB picture at
// `target`, replacing any earlier file whole.
[[nodiscard]] core::Status write_png(const std::filesystem::path& target, std::span<const PngRun> runs,
                                     core::Flush flush);

}  // namespace share
