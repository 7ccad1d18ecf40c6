#include "audio/pause_cutter.h"

#include <algorithm>

namespace audio {
namespace {

// Levels are judged per 10 ms block.
constexpr std::size_t kBlock = 160;
// The pipeline's voice-activity level (vad_threshold=150): an RMS of 16-bit samples.
constexpr uint64_t kQuietEnergy = 150ull * 150ull * kBlock;
// Shorter quiet runs are the gaps between words and the stops inside them; a cut sits in the
// middle of the run, so a word's soft edge on either side stays whole.
constexpr std::size_t kPauseBlocks = 24;
constexpr std::size_t kHalfPause = kPauseBlocks / 2;
// Pieces shorter than this cost the recogniser more per second heard than they save at the end.
constexpr std::size_t kShortestPieceBlocks = 200;
// An engine that pays for a fixed window per call (whisper's 30-s encoder) is given a long limit;
// cutting it at the first pause after 2 s would make it pay that window for every few seconds of
// speech. A pause ends a piece only within this much of its limit.
constexpr std::size_t kPauseReachBlocks = 800;
constexpr std::size_t kSmallestLimitBlocks = 2 * kPauseBlocks;

}  // namespace

PauseCutter::PauseCutter(std::size_t max_piece)
    : max_blocks_(std::max(max_piece / kBlock, kSmallestLimitBlocks)),
      pause_from_blocks_(std::max(std::min(kShortestPieceBlocks, max_blocks_ / 2),
                                  max_blocks_ > kPauseReachBlocks ? max_blocks_ - kPauseReachBlocks : 0)) {}

std::optional<PieceCut> PauseCutter::next_cut(std::span<const int16_t> turn) {
  while ((energy_.size() + 1) * kBlock <= turn.size()) {
    const std::size_t block = energy_.size();
    uint64_t energy = 0;
    for (const int16_t s : turn.subspan(block * kBlock, kBlock)) energy += static_cast<uint64_t>(s * s);
    energy_.push_back(energy);

    std::optional<PieceCut> cut;
    if (!quiet(block)) {
      quiet_from_ = block + 1;
    } else {
      cut = pause_cut(block);
    }
    if (!cut && block + 1 - piece_start_ >= max_blocks_) cut = forced_cut(block);
    if (cut) {
      piece_start_ = cut->at / kBlock;
      return cut;
    }
  }
  return std::nullopt;
}

bool PauseCutter::quiet(std::size_t block) const { return energy_[block] < kQuietEnergy; }

// The first moment, once the piece is long enough, with half a pause of quiet on either side.
std::optional<PieceCut> PauseCutter::pause_cut(std::size_t block) const {
  const std::size_t at = std::max(quiet_from_ + kHalfPause, piece_start_ + pause_from_blocks_);
  if (at + kHalfPause > block + 1 || at - piece_start_ > max_blocks_) return std::nullopt;
  return PieceCut{.at = at * kBlock, .in_pause = true};
}

// The quietest block boundary of the piece's latter half; the latest of equals keeps pieces long.
PieceCut PauseCutter::forced_cut(std::size_t last_block) const {
  std::size_t best = last_block;
  uint64_t best_energy = UINT64_MAX;
  for (std::size_t at = piece_start_ + max_blocks_ / 2; at <= last_block; ++at) {
    const uint64_t around = energy_[at - 1] + energy_[at];
    if (around <= best_energy) {
      best = at;
      best_energy = around;
    }
  }
  return PieceCut{.at = best * kBlock, .in_pause = false};
}

}  // namespace audio
