#pragma once
// Joins what the recogniser heard in successive windows of a turn into one transcript on the
// turn's timeline, so that a word cut in two by a window's edge is neither lost nor doubled.
#include <cstddef>
#include <optional>

#include "audio/stt_transcript.h"

namespace audio {

// How a window's audio ends, which decides how much of what was heard in it can be trusted.
enum class PieceEnd {
  pause,     // inside a pause: no word runs across it
  forced,    // where no pause came: the last word heard may be only the start of a word
  turn_end,  // the end of the turn's audio
};

class PieceStitcher {
 public:
  // `carry_limit`: the most audio, in samples, a window may hand on to be heard again in the next
  // one; past it everything heard is kept, so a turn always moves on.
  explicit PieceStitcher(std::size_t carry_limit) : carry_limit_(carry_limit) {}

  // Where the next window must start, in samples from the turn's first sample: the audio before
  // it is settled.
  [[nodiscard]] std::size_t resume_at() const { return resume_; }

  // `heard` is the recogniser's transcript of the window from resume_at() to `end` (times from
  // the window's first sample).
  void add(stt::Transcript heard, std::size_t end, PieceEnd how);

  // A turn whose words were all heard in one window keeps the recogniser's own text; otherwise
  // the text is rebuilt from the words kept.
  [[nodiscard]] stt::Transcript result() &&;

 private:
  std::size_t carry_limit_;
  std::size_t resume_ = 0;
  std::optional<stt::Transcript> whole_;
  std::vector<TimedWord> words_;
};

}  // namespace audio
