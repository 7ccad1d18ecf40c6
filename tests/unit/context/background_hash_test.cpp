// The background capture's change hash: which bytes of a JPEG it looks at.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "context/background/background.h"

namespace {

using context::background::change_hash;

std::vector<std::uint8_t> bytes(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return out;
}

TEST(BackgroundChangeHash, SeesTheWholeOfASmallJpegAndOnlyThreeSlicesOfALargerOne) {
  struct Case {
    std::size_t size;
    std::size_t changed_byte;
    bool noticed;
  };
  const Case cases[] = {
      {3072, 2048, true},    // up to 3072 bytes: every byte counts
      {3072, 3071, true},
      {3073, 2048, false},   // slices [0,1024) [1024,2048) [2049,3073): byte 2048 lies between them
      {3073, 2047, true},
      {3073, 2049, true},
      {10000, 0, true},      // slices [0,1024) [4488,5512) [8976,10000)
      {10000, 2000, false},
      {10000, 4488, true},
      {10000, 5511, true},
      {10000, 5512, false},
      {10000, 9999, true},
  };
  for (const auto& c : cases) {
    const auto original = bytes(c.size);
    auto edited = original;
    edited[c.changed_byte] ^= 0xFF;
    EXPECT_EQ(change_hash(original) != change_hash(edited), c.noticed) << c.size << " bytes, byte " << c.changed_byte;
  }
}

}  // namespace
