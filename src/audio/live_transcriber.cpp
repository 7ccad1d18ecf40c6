#include "audio/live_transcriber.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "core/log.h"
#include "core/thread_name.h"

namespace audio {
namespace {

using Clock = std::chrono::steady_clock;

// Niceness added to the worker: capture and the rest of the app come first while the user
// speaks.
constexpr int kBackgroundNice = 10;
constexpr int kLowestPriority = 19;

spdlog::logger& log() { return core::log::logger(core::log::target::audio); }

std::vector<float> to_float(std::span<const int16_t> samples) {
  std::vector<float> out(samples.size());
  // 32767, not 32768: full scale maps to exactly ±1 for the loudest positive sample.
  std::ranges::transform(samples, out.begin(), [](int16_t s) { return s / 32767.0f; });
  return out;
}

// On Linux the niceness is the calling thread's alone, and the recogniser's threads started from
// it inherit it.
void lower_this_thread_priority() {
  const auto tid = static_cast<id_t>(::gettid());
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, tid);
  if (now == -1 && errno != 0) return;
  if (::setpriority(PRIO_PROCESS, tid, std::min(now + kBackgroundNice, kLowestPriority)) != 0) {
    log().debug("Could not lower the priority of the piece worker (errno {})", errno);
  }
}

}  // namespace

LiveTranscriber::LiveTranscriber(Recognize recognize, std::size_t piece_samples)
    : recognize_(std::move(recognize)), piece_samples_(piece_samples), stitcher_(piece_samples / 2) {}

LiveTranscriber::~LiveTranscriber() = default;

void LiveTranscriber::queue_piece(std::span<const int16_t> turn, PieceCut cut) {
  Piece piece{.end = cut.at,
              .how = cut.in_pause ? PieceEnd::pause : PieceEnd::forced,
              .audio = to_float(turn.subspan(queued_until_, cut.at - queued_until_))};
  queued_until_ = cut.at;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(piece));
  }
  if (!worker_.joinable()) {
    try {
      worker_ = std::jthread([this](const std::stop_token& stop) { work(stop); });
    } catch (const std::system_error& e) {
      log().warn("Could not start the piece worker: {}; the turn is transcribed when it ends", e.what());
    }
  }
  wake_.notify_one();
}

core::Result<stt::Transcript> LiveTranscriber::finish(std::span<const int16_t> turn) {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
  queue_.push_back(Piece{.end = turn.size(), .how = PieceEnd::turn_end, .audio = to_float(turn.subspan(queued_until_))});
  queued_until_ = turn.size();
  while (!queue_.empty()) {
    if (auto heard = hear(take_window(), "after the turn"); !heard) return std::unexpected(heard.error());
  }
  return std::move(stitcher_).result();
}

void LiveTranscriber::work(const std::stop_token& stop) {
  core::name_this_thread("audio-pieces");
  lower_this_thread_priority();
  while (true) {
    std::vector<Piece> window;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, stop, [this] { return !queue_.empty(); });
      // What is left is heard on the caller's thread, at its priority.
      if (stop.stop_requested()) return;
      window = take_window();
    }
    if (auto heard = hear(window, "while speaking"); !heard) {
      // The recogniser may come back by the end of the turn; the pieces wait for it there.
      log().warn("Transcribing a piece while the user speaks failed: {}", heard.error());
      std::lock_guard lock(mutex_);
      for (auto it = window.rbegin(); it != window.rend(); ++it) queue_.push_front(std::move(*it));
      return;
    }
  }
}

// With mutex_ held, or the worker stopped. A worker that fell behind takes several pieces at
// once, as long as they fit the longest window: fewer calls for the same audio.
std::vector<LiveTranscriber::Piece> LiveTranscriber::take_window() {
  std::vector<Piece> window;
  std::size_t size = carry_.size();
  do {
    size += queue_.front().audio.size();
    window.push_back(std::move(queue_.front()));
    queue_.pop_front();
  } while (!queue_.empty() && size + queue_.front().audio.size() <= piece_samples_);
  return window;
}

core::Result<void> LiveTranscriber::hear(const std::vector<Piece>& window, std::string_view where) {
  const std::size_t start = stitcher_.resume_at();
  std::vector<float> audio = carry_;
  for (const auto& piece : window) audio.insert(audio.end(), piece.audio.begin(), piece.audio.end());
  if (audio.empty()) return {};  // a turn that ended right at a cut

  const auto began = Clock::now();
  auto heard = recognize_(audio);
  if (!heard) return std::unexpected(heard.error());
  log().debug("Piece {:.2f}–{:.2f}s heard in {}ms ({})", start / 16000.0, window.back().end / 16000.0,
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count(), where);
  stitcher_.add(std::move(*heard), window.back().end, window.back().how);
  carry_.assign(audio.begin() + static_cast<std::ptrdiff_t>(stitcher_.resume_at() - start), audio.end());
  return {};
}

}  // namespace audio
