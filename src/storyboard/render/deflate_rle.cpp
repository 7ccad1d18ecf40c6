#include "storyboard/render/deflate_rle.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>
#include <vector>

namespace share {
namespace {

static_assert(std::endian::native == std::endian::little, "bits are written four bytes at a time");

constexpr int kEndOfBlock = 256;
constexpr int kLiteralLengthSymbols = 286;
constexpr int kCodeLengthSymbols = 19;
constexpr int kMinRun = 3, kMaxRun = 258;
// Only distance 1 is used; two distance codes of one bit make a complete code (code 0 is "1").
constexpr int kDistanceCodes = 2;

constexpr std::array<int, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The order in which the code-length code's own lengths are stored.
constexpr std::array<int, kCodeLengthSymbols> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                  11, 4,  12, 3, 13, 2, 14, 1, 15};

// Length symbol (257 …) for each run length 3 … 258; 258 has a symbol of its own.
constexpr std::array<std::uint16_t, kMaxRun + 1> length_symbols() {
  std::array<std::uint16_t, kMaxRun + 1> symbols{};
  for (int code = 0; code < 28; ++code) {
    const int last = std::min(kLengthBase[code] + (1 << kLengthExtraBits[code]) - 1, kMaxRun - 1);
    for (int length = kLengthBase[code]; length <= last; ++length) symbols[length] = static_cast<std::uint16_t>(257 + code);
  }
  symbols[kMaxRun] = 285;
  return symbols;
}
constexpr auto kLengthSymbol = length_symbols();

// Huffman code lengths for the symbols' counts (0 = unused). Returns the longest.
int huffman_lengths(std::span<const std::uint32_t> counts, std::span<std::uint8_t> lengths) {
  std::ranges::fill(lengths, std::uint8_t{0});
  std::vector<int> symbols;
  for (std::size_t s = 0; s < counts.size(); ++s) {
    if (counts[s] > 0) symbols.push_back(static_cast<int>(s));
  }
  if (symbols.empty()) return 0;
  if (symbols.size() == 1) {  // a lone code of one bit, which decoders accept
    lengths[static_cast<std::size_t>(symbols[0])] = 1;
    return 1;
  }
  std::ranges::stable_sort(symbols, {}, [&](int s) { return counts[static_cast<std::size_t>(s)]; });
  // Two queues: the sorted leaves, and the joined nodes, which come out in order of weight.
  const std::size_t leaves = symbols.size();
  std::vector<std::uint64_t> weight(2 * leaves - 1);
  std::vector<std::size_t> parent(2 * leaves - 1);
  for (std::size_t i = 0; i < leaves; ++i) weight[i] = counts[static_cast<std::size_t>(symbols[i])];
  std::size_t next_leaf = 0, next_node = leaves;
  for (std::size_t made = leaves; made < 2 * leaves - 1; ++made) {
    std::size_t pick[2];
    for (std::size_t& p : pick) {
      const bool take_leaf = next_leaf < leaves && (next_node >= made || weight[next_leaf] <= weight[next_node]);
      p = take_leaf ? next_leaf++ : next_node++;
    }
    weight[made] = weight[pick[0]] + weight[pick[1]];
    parent[pick[0]] = parent[pick[1]] = made;
  }
  std::vector<int> depth(2 * leaves - 1, 0);
  int longest = 0;
  for (std::size_t node = 2 * leaves - 2; node-- > 0;) {
    depth[node] = depth[parent[node]] + 1;
    if (node < leaves) {
      lengths[static_cast<std::size_t>(symbols[node])] = static_cast<std::uint8_t>(depth[node]);
      longest = std::max(longest, depth[node]);
    }
  }
  return longest;
}

// As above with no code longer than `limit`: rare symbols are made less rare until the tree is
// shallow enough, which costs a little compression only on pathological input.
void limited_lengths(std::span<const std::uint32_t> counts, int limit, std::span<std::uint8_t> lengths) {
  std::vector<std::uint32_t> flattened(counts.begin(), counts.end());
  while (huffman_lengths(flattened, lengths) > limit) {
    for (auto& count : flattened) {
      if (count > 0) count = (count >> 1) | 1;
    }
  }
}

// Canonical codes, bit-reversed because deflate sends Huffman codes from their first bit.
void canonical_codes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes) {
  std::array<std::uint16_t, 16> per_length{};
  for (std::uint8_t length : lengths) ++per_length[length];
  per_length[0] = 0;
  std::array<std::uint16_t, 16> next{};
  std::uint16_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = static_cast<std::uint16_t>((code + per_length[static_cast<std::size_t>(bits - 1)]) << 1);
    next[static_cast<std::size_t>(bits)] = code;
  }
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    const int bits = lengths[s];
    if (bits == 0) continue;
    const std::uint16_t value = next[static_cast<std::size_t>(bits)]++;
    std::uint16_t reversed = 0;
    for (int b = 0; b < bits; ++b) reversed = static_cast<std::uint16_t>(reversed | (((value >> b) & 1) << (bits - 1 - b)));
    codes[s] = reversed;
  }
}

struct CodeLengthToken {
  std::uint8_t symbol, extra, extra_bits;
};

// The code lengths written with the repeat symbols 16 (the last length 3–6 times), 17 (zero
// 3–10 times) and 18 (zero 11–138 times).
std::vector<CodeLengthToken> code_length_tokens(std::span<const std::uint8_t> lengths) {
  std::vector<CodeLengthToken> out;
  for (std::size_t i = 0; i < lengths.size();) {
    const std::uint8_t value = lengths[i];
    std::size_t run = 1;
    while (i + run < lengths.size() && lengths[i + run] == value) ++run;
    std::size_t left = run;
    if (value == 0) {
      while (left >= 11) {
        const std::size_t n = std::min<std::size_t>(left, 138);
        out.push_back({18, static_cast<std::uint8_t>(n - 11), 7});
        left -= n;
      }
      if (left >= 3) {
        out.push_back({17, static_cast<std::uint8_t>(left - 3), 3});
        left = 0;
      }
    } else {
      out.push_back({value, 0, 0});
      --left;
      while (left >= 3) {
        const std::size_t n = std::min<std::size_t>(left, 6);
        out.push_back({16, static_cast<std::uint8_t>(n - 3), 2});
        left -= n;
      }
    }
    for (; left > 0; --left) out.push_back({value, 0, 0});
    i += run;
  }
  return out;
}

// Bits go out lowest first, four whole bytes at a time, into room reserved beforehand.
struct BitWriter {
  std::uint8_t* at;
  std::uint64_t pending;
  int count;

  void put(std::uint32_t bits, int n) {
    pending |= static_cast<std::uint64_t>(bits) << count;
    count += n;
    if (count >= 32) {
      const auto word = static_cast<std::uint32_t>(pending);
      std::memcpy(at, &word, 4);
      at += 4;
      pending >>= 32;
      count -= 32;
    }
  }
};

}  // namespace

std::uint8_t* RleDeflater::room(std::size_t bytes) {
  if (out_room_ < bytes) {
    out_ = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
    out_room_ = bytes;
  }
  return out_.get();
}

std::span<const std::uint8_t> RleDeflater::add_block(std::span<const std::uint8_t> data) {
  // Tokens: a literal byte, or a length symbol with its extra bits above bit 16.
  if (token_room_ < data.size()) {
    tokens_ = std::make_unique_for_overwrite<std::uint32_t[]>(data.size());
    token_room_ = data.size();
  }
  std::uint32_t* token = tokens_.get();
  std::array<std::uint32_t, kLiteralLengthSymbols> counts{};
  counts[kEndOfBlock] = 1;
  bool have = has_previous_;
  std::uint8_t before = previous_;
  for (std::size_t i = 0; i < data.size();) {
    const std::uint8_t byte = data[i];
    if (have && byte == before) {
      const std::size_t most = std::min<std::size_t>(data.size() - i, kMaxRun);
      std::size_t run = 1;
      while (run < most && data[i + run] == before) ++run;
      if (run >= kMinRun) {
        const std::uint16_t symbol = kLengthSymbol[run];
        const auto extra = static_cast<std::uint32_t>(run - static_cast<std::size_t>(kLengthBase[symbol - 257]));
        *token++ = symbol | extra << 16;
        ++counts[symbol];
        i += run;
        continue;
      }
    }
    *token++ = byte;
    ++counts[byte];
    before = byte;
    have = true;
    ++i;
  }
  if (!data.empty()) {
    previous_ = data.back();
    has_previous_ = true;
  }

  std::array<std::uint8_t, kLiteralLengthSymbols> lengths{};
  limited_lengths(counts, 15, lengths);
  std::array<std::uint16_t, kLiteralLengthSymbols> codes{};
  canonical_codes(lengths, codes);
  std::size_t literal_codes = kLiteralLengthSymbols;
  while (literal_codes > 257 && lengths[literal_codes - 1] == 0) --literal_codes;

  std::vector<std::uint8_t> all_lengths(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(literal_codes));
  all_lengths.insert(all_lengths.end(), kDistanceCodes, std::uint8_t{1});
  const std::vector<CodeLengthToken> header = code_length_tokens(all_lengths);
  std::array<std::uint32_t, kCodeLengthSymbols> header_counts{};
  for (const auto& t : header) ++header_counts[t.symbol];
  std::array<std::uint8_t, kCodeLengthSymbols> header_lengths{};
  limited_lengths(header_counts, 7, header_lengths);
  std::array<std::uint16_t, kCodeLengthSymbols> header_codes{};
  canonical_codes(header_lengths, header_codes);
  std::size_t stored_lengths = kCodeLengthSymbols;
  while (stored_lengths > 4 && header_lengths[static_cast<std::size_t>(kCodeLengthOrder[stored_lengths - 1])] == 0) {
    --stored_lengths;
  }

  // At most 15 bits a byte for the data, plus the header, plus what was pending.
  BitWriter bits{room(2 * data.size() + 1024), pending_, pending_bits_};
  std::uint8_t* const start = bits.at;
  bits.put(0, 1);  // not the last block
  bits.put(2, 2);  // dynamic Huffman codes
  bits.put(static_cast<std::uint32_t>(literal_codes - 257), 5);
  bits.put(kDistanceCodes - 1, 5);
  bits.put(static_cast<std::uint32_t>(stored_lengths - 4), 4);
  for (std::size_t k = 0; k < stored_lengths; ++k) bits.put(header_lengths[static_cast<std::size_t>(kCodeLengthOrder[k])], 3);
  for (const auto& t : header) {
    bits.put(header_codes[t.symbol], header_lengths[t.symbol]);
    if (t.extra_bits > 0) bits.put(t.extra, t.extra_bits);
  }
  for (const std::uint32_t* t = tokens_.get(); t != token; ++t) {
    const std::uint32_t symbol = *t & 0xFFFF;
    if (symbol < 256) {
      bits.put(codes[symbol], lengths[symbol]);
    } else {
      // Length code, its extra bits and the one-bit code of distance 1, in one go (at most 21 bits).
      const int extra_bits = kLengthExtraBits[symbol - 257];
      const int code_bits = lengths[symbol];
      bits.put(codes[symbol] | (*t >> 16) << code_bits, code_bits + extra_bits + 1);
    }
  }
  bits.put(codes[kEndOfBlock], lengths[kEndOfBlock]);
  pending_ = bits.pending;
  pending_bits_ = bits.count;
  return {start, static_cast<std::size_t>(bits.at - start)};
}

std::span<const std::uint8_t> RleDeflater::flush() {
  BitWriter bits{room(16), pending_, pending_bits_};
  std::uint8_t* const start = bits.at;
  bits.put(0, 3);  // a stored block, not the last
  for (int b = 0; b < bits.count; b += 8) *bits.at++ = static_cast<std::uint8_t>(bits.pending >> b);  // padded
  for (std::uint8_t byte : {0x00, 0x00, 0xFF, 0xFF}) *bits.at++ = byte;  // length 0 and its complement
  pending_ = 0;
  pending_bits_ = 0;
  has_previous_ = false;
  return {start, static_cast<std::size_t>(bits.at - start)};
}

}  // namespace share
