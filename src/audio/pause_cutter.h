#pragma once
// Where to cut a turn's audio into pieces that can be transcribed while the user still speaks.
// Only the audio's level is used: a piece ends in a pause where one comes, else at the quietest
// moment before it grows too long.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace audio {

struct PieceCut {
  std::size_t at = 0;     // samples from the turn's first sample
  bool in_pause = false;  // false: no pause came in time, and a word may run across the cut

  bool operator==(const PieceCut&) const = default;
};

class PauseCutter {
 public:
  // `max_piece`: the longest piece in 16 kHz samples (at least half a second is used).
  explicit PauseCutter(std::size_t max_piece);

  // The next cut due in the turn's audio so far, which must only ever grow; call again until
  // there is none. Cuts fall on 10 ms boundaries of the turn's timeline.
  [[nodiscard]] std::optional<PieceCut> next_cut(std::span<const int16_t> turn);

 private:
  [[nodiscard]] std::optional<PieceCut> pause_cut(std::size_t block) const;
  [[nodiscard]] PieceCut forced_cut(std::size_t last_block) const;
  [[nodiscard]] bool quiet(std::size_t block) const;

  std::size_t max_blocks_;
  std::size_t pause_from_blocks_;
  std::size_t piece_start_ = 0;  // blocks
  std::size_t quiet_from_ = 0;   // where the current run of quiet blocks began
  std::vector<uint64_t> energy_;  // sum of squares per block of the turn
};

}  // namespace audio
