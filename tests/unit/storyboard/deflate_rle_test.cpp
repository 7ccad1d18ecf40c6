// The picture encoder's deflate blocks, read back with zlib's own decoder: whatever the byte
// statistics, the runs and the way the data is cut into blocks, the stream inflates to the input.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "storyboard/render/deflate_rle.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Codes the pieces as consecutive blocks of one stream, flushes, closes it with an empty final
// block, and inflates the result.
Bytes round_trip(const std::vector<Bytes>& pieces) {
  share::RleDeflater deflater;
  Bytes stream;
  auto keep = [&](std::span<const std::uint8_t> bytes) { stream.insert(stream.end(), bytes.begin(), bytes.end()); };
  for (const Bytes& piece : pieces) {
    keep(deflater.add_block(piece));
  }
  keep(deflater.flush());
  stream.insert(stream.end(), {0x03, 0x00});

  std::size_t total = 0;
  for (const Bytes& piece : pieces) total += piece.size();
  Bytes out(total + 1);
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  EXPECT_EQ(status, Z_STREAM_END) << (z.msg ? z.msg : "");
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the final block";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

Bytes joined(const std::vector<Bytes>& pieces) {
  Bytes all;
  for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

}  // namespace

TEST(RleDeflate, WhateverTheBytesTheStreamInflatesToThem) {
  std::mt19937 random(11);
  Bytes noise(50000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());

  // Byte k appears about φ^k times: an optimal code would need codes far longer than 15 bits.
  Bytes skewed;
  std::uint64_t a = 1, b = 1;
  for (int k = 0; k < 28; ++k) {
    skewed.insert(skewed.end(), a, static_cast<std::uint8_t>(k * 9));
    b = a + b;
    std::swap(a, b);
  }
  std::shuffle(skewed.begin(), skewed.end(), random);

  Bytes runs;  // runs of every length around the limits of one match, and between them
  for (int length = 1; length < 700; length += 37) {
    runs.insert(runs.end(), static_cast<std::size_t>(length), static_cast<std::uint8_t>(length));
    runs.push_back(0);
  }

  struct Case {
    const char* what;
    std::vector<Bytes> pieces;
  };
  const std::vector<Case> cases = {
      {"noise", {noise}},
      {"skewed counts", {skewed}},
      {"runs short and long", {runs}},
      {"one byte value only", {Bytes(100000, 7)}},
      {"a single byte", {Bytes{42}}},
      {"an empty block between others", {Bytes{1, 2, 3}, Bytes{}, Bytes{3, 3, 3, 3}}},
      {"a run carried over into the next block", {Bytes(10, 5), Bytes(300, 5), Bytes{5, 5, 6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(round_trip(c.pieces) == joined(c.pieces));
  }
}

TEST(RleDeflate, StreamsCodedApartJoinIntoOne) {
  // Each run of picture rows has its own encoder; the second knows nothing of the bytes before
  // it, so it must not code its leading zeros as a repeat of "the byte before" (a 9 here).
  share::RleDeflater first, second;
  const Bytes a(40, 9), b(40, 0);
  Bytes stream;
  auto keep = [&](std::span<const std::uint8_t> bytes) { stream.insert(stream.end(), bytes.begin(), bytes.end()); };
  keep(first.add_block(a));
  keep(first.flush());
  keep(second.add_block(b));
  keep(second.flush());
  stream.insert(stream.end(), {0x03, 0x00});

  Bytes out(100);
  uLongf size = out.size();
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(size);
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_TRUE(out == joined({a, b}));
}
