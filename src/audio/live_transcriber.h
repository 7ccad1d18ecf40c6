#pragma once
// Transcribes a turn piece by piece while the user still speaks, so that when the turn ends only
// the audio not yet heard remains. One per turn.
//
// Pieces go to a background worker at a lower priority, which takes them in order and, when it
// falls behind, several at once. When the turn ends, the caller's thread takes over what the
// worker has not done: at normal priority, since the recogniser's own threads inherit the
// priority of the thread that first calls it, and a thread cannot raise its own again.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/pause_cutter.h"
#include "audio/piece_stitcher.h"
#include "audio/stt_transcript.h"
#include "core/result.h"

namespace audio {

class LiveTranscriber {
 public:
  // 16 kHz samples to a transcript with times from the first sample given; one call at a time.
  using Recognize = std::function<core::Result<stt::Transcript>(std::span<const float> samples)>;

  // `piece_samples`: the longest window given to the recogniser while the turn goes on; 0 when
  // only whole turns are transcribed.
  LiveTranscriber(Recognize recognize, std::size_t piece_samples);
  ~LiveTranscriber();
  LiveTranscriber(const LiveTranscriber&) = delete;
  LiveTranscriber& operator=(const LiveTranscriber&) = delete;

  // Hands the turn's audio up to `cut` to the worker. `turn` is the whole turn so far; cuts come
  // in order. Never waits for the recogniser.
  void queue_piece(std::span<const int16_t> turn, PieceCut cut);

  // The whole turn's transcript, words timed from its first sample: waits for the piece the
  // worker is hearing, then hears the rest on the calling thread. The error is the
  // recogniser's.
  [[nodiscard]] core::Result<stt::Transcript> finish(std::span<const int16_t> turn);

 private:
  struct Piece {
    std::size_t end = 0;
    PieceEnd how = PieceEnd::turn_end;
    std::vector<float> audio;
  };

  void work(const std::stop_token& stop);
  [[nodiscard]] std::vector<Piece> take_window();
  [[nodiscard]] core::Result<void> hear(const std::vector<Piece>& window, std::string_view where);

  Recognize recognize_;
  std::size_t piece_samples_;
  std::size_t queued_until_ = 0;  // the pipeline thread's
  // The worker's while it runs; the caller's once it has stopped.
  PieceStitcher stitcher_;
  std::vector<float> carry_;  // the audio from stitcher_.resume_at() to the last window's end

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Piece> queue_;
  std::jthread worker_;  // last: stopped and joined before the rest goes
};

}  // namespace audio
