#include "audio/piece_stitcher.h"

#include <algorithm>

#include "audio/speech_chars.h"
#include "core/text_utf8.h"
#include "turn/text/append_speech.h"

namespace audio {
namespace {

constexpr std::size_t kSamplesPerMs = 16;
// Recognisers place a word's end a little before its sound ends, so a word heard ending this
// close to a forced cut may still run on past it; it is heard again, whole, in the next window.
constexpr uint64_t kForcedCutMarginMs = 300;
// Recognisers place word starts to within a frame or two (Parakeet's frames are 80 ms).
constexpr uint64_t kLeadInMs = 100;

// The words of `heard`, on the turn's timeline. A recogniser that gave text but no words still
// said something: it becomes one word over the whole window.
std::vector<TimedWord> turn_words(stt::Transcript& heard, std::size_t start, std::size_t end) {
  std::vector<TimedWord> words = std::move(heard.words);
  const std::string_view text = core::is_valid_utf8(heard.text) ? speech_chars::trim(heard.text) : std::string_view{};
  if (words.empty() && !text.empty()) words.push_back({std::string(text), 0, (end - start) / kSamplesPerMs});
  const uint64_t offset = start / kSamplesPerMs;
  for (auto& word : words) {
    word.start_ms += offset;
    word.end_ms += offset;
  }
  return words;
}

}  // namespace

void PieceStitcher::add(stt::Transcript heard, std::size_t end, PieceEnd how) {
  const std::size_t start = resume_;
  std::optional<stt::Transcript> whole;
  if (start == 0) whole = heard;
  std::vector<TimedWord> words = turn_words(heard, start, end);

  std::size_t keep = words.size();
  std::size_t next = end;
  if (how == PieceEnd::forced) {
    const uint64_t end_ms = end / kSamplesPerMs;
    const uint64_t safe_ms = std::max(start / kSamplesPerMs, end_ms - std::min(end_ms, kForcedCutMarginMs));
    keep = 0;
    while (keep < words.size() && words[keep].end_ms <= safe_ms) ++keep;
    // The next window starts no later than the margin, where a word the recogniser missed at
    // the edge would begin, and a little before the first word in doubt, whose start may be
    // placed late; but never inside a word kept.
    const uint64_t settled_ms = keep > 0 ? words[keep - 1].end_ms : start / kSamplesPerMs;
    uint64_t doubt_ms = safe_ms;
    if (keep < words.size()) {
      doubt_ms = std::min(doubt_ms, words[keep].start_ms - std::min(words[keep].start_ms, kLeadInMs));
    }
    next = std::clamp<std::size_t>(std::max(settled_ms, doubt_ms) * kSamplesPerMs, start, end);
    if (end - next > carry_limit_) {
      keep = words.size();
      next = end;
    }
  }
  // A window from the turn's start that kept all it heard holds every word kept so far.
  if (whole && keep == words.size()) {
    whole_ = std::move(whole);
  } else if (keep > 0) {
    whole_.reset();
  }
  words_.insert(words_.end(), std::make_move_iterator(words.begin()),
                std::make_move_iterator(words.begin() + static_cast<std::ptrdiff_t>(keep)));
  resume_ = next;
}

stt::Transcript PieceStitcher::result() && {
  if (whole_) return std::move(*whole_);
  stt::Transcript transcript;
  for (const auto& word : words_) text::append_speech(transcript.text, word.word);
  transcript.words = std::move(words_);
  return transcript;
}

}  // namespace audio
