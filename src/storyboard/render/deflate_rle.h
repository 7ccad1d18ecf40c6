#pragma once
// A raw deflate encoder made for filtered picture rows, where it does in less than half the time
// what zlib's fastest run-length setting does, to about the same size: the only matches are runs
// of the byte before (distance 1), and each stretch of input becomes one block with Huffman codes
// made for it.
#include <cstdint>
#include <memory>
#include <span>

namespace share {

class RleDeflater {
 public:
  // Codes `data`, which follows whatever was given before, as one non-final block. Returns the
  // whole bytes made so far (valid until the next call); the last few bits wait for the next call.
  std::span<const std::uint8_t> add_block(std::span<const std::uint8_t> data);
  // Ends on a byte boundary (an empty stored block, as a sync flush does) so that another
  // stream's blocks can follow; the next block may not look back past this point.
  std::span<const std::uint8_t> flush();

 private:
  std::uint8_t* room(std::size_t bytes);

  std::uint64_t pending_ = 0;  // bits not yet written, lowest first
  int pending_bits_ = 0;
  bool has_previous_ = false;  // a byte before the next block that a run may repeat
  std::uint8_t previous_ = 0;
  // Scratch kept between blocks: never cleared, only grown.
  std::unique_ptr<std::uint32_t[]> tokens_;
  std::size_t token_room_ = 0;
  std::unique_ptr<std::uint8_t[]> out_;
  std::size_t out_room_ = 0;
};

}  // namespace share
