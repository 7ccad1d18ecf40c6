#include "audio/token_timing.h"

#include <algorithm>
#include <utility>

#include "audio/speech_chars.h"
#include "core/text_utf8.h"

namespace audio::token_timing {
namespace {

struct Span {
  uint64_t start;
  uint64_t end;
};

class WordBuilder {
 public:
  void close_word() {
    if (current_) words_.push_back(std::move(*std::exchange(current_, std::nullopt)));
  }

  void add(std::string_view text, Span span) {
    if (!current_) {
      current_ = TimedWord{.word = {}, .start_ms = span.start, .end_ms = span.end};
    }
    current_->word += text;
    current_->end_ms = std::max(current_->end_ms, span.end);
  }

  // Punctuation with no word of its own to join goes on the word before it, if any.
  bool glue_to_previous(std::string_view text, Span span) {
    if (current_ || words_.empty()) return false;
    words_.back().word += text;
    words_.back().end_ms = std::max(words_.back().end_ms, span.end);
    return true;
  }

  std::vector<TimedWord> finish() && {
    close_word();
    return std::move(words_);
  }

 private:
  std::optional<TimedWord> current_;
  std::vector<TimedWord> words_;
};

}  // namespace

std::optional<std::vector<TimedWord>> timed_words(const std::vector<TokenTiming>& tokens) {
  std::string text;
  std::vector<Span> byte_spans;
  for (const auto& token : tokens) {
    text += token.bytes;
    byte_spans.insert(byte_spans.end(), token.bytes.size(), Span{token.start_ms, std::max(token.start_ms, token.end_ms)});
  }
  if (!core::is_valid_utf8(text)) return std::nullopt;

  WordBuilder builder;
  for (std::size_t offset = 0; offset < text.size();) {
    const auto [c, size] = speech_chars::decode(std::string_view(text).substr(offset));
    Span span = byte_spans[offset];
    for (std::size_t i = offset + 1; i < offset + size; ++i) {
      span.start = std::min(span.start, byte_spans[i].start);
      span.end = std::max(span.end, byte_spans[i].end);
    }
    const std::string_view character(text.data() + offset, size);
    offset += size;

    const bool white = speech_chars::is_white_space(c);
    const bool ideograph = speech_chars::is_cjk_ideograph(c);
    if (white || ideograph) builder.close_word();
    if (white) continue;
    if (ideograph) {
      builder.add(character, span);
      builder.close_word();
    } else if (!(speech_chars::is_trailing_punctuation(c) && builder.glue_to_previous(character, span))) {
      builder.add(character, span);
    }
  }
  return std::move(builder).finish();
}

}  // namespace audio::token_timing
