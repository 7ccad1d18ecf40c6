#pragma once
// The character classes word building and transcript trimming need. Recognised text arrives as
// UTF-8 from whisper.cpp; callers check validity first, these only walk valid text.
#include <cstddef>
#include <string_view>

namespace audio::speech_chars {

struct Decoded {
  char32_t value;
  std::size_t size;  // bytes, 1 to 4
};

// The character at the start of `text`, which must be non-empty, valid UTF-8.
[[nodiscard]] Decoded decode(std::string_view text);

// The Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

// The CJK ideograph blocks (unified, extensions A–H, compatibility); kana and Hangul are not.
[[nodiscard]] bool is_cjk_ideograph(char32_t c);

// Sentence punctuation that belongs to the word before it: "，。！？：；、,.!?;:".
[[nodiscard]] bool is_trailing_punctuation(char32_t c);

// `text` (valid UTF-8) without leading and trailing White_Space.
[[nodiscard]] std::string_view trim(std::string_view text);

}  // namespace audio::speech_chars
