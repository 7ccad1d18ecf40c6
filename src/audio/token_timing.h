#pragma once
// Words with times from whisper's tokens. A token is a piece of bytes, not a word, and not even
// whole characters: a multi-byte character may be split across two tokens.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/timed_word.h"

namespace audio::token_timing {

struct TokenTiming {
  std::string bytes;  // not necessarily valid UTF-8 on its own
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
};

// Splits the tokens' joined text into words at White_Space and around each CJK ideograph;
// sentence punctuation joins the word before it. A word spans the earliest start and latest end
// of the tokens its bytes came from. Nothing when the joined bytes are not valid UTF-8.
[[nodiscard]] std::optional<std::vector<TimedWord>> timed_words(const std::vector<TokenTiming>& tokens);

}  // namespace audio::token_timing
