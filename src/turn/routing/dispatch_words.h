#pragma once
// Word tests shared by the routing decisions. All of them work on characters, never split one,
// and treat ill-formed UTF-8 as U+FFFD like the text shaping functions do.
#include <string_view>
#include <vector>

namespace dispatch {

[[nodiscard]] bool is_letter(char32_t c);           // Unicode Alphabetic
[[nodiscard]] bool is_letter_or_digit(char32_t c);  // Alphabetic or numeric (Nd, Nl, No)

// The parts between runs of Unicode whitespace, empty parts dropped.
[[nodiscard]] std::vector<std::string_view> whitespace_words(std::string_view text);
// Maximal runs of letters and digits.
[[nodiscard]] std::vector<std::string_view> alphanumeric_words(std::string_view text);

// `word` occurs in `text` with neither a letter nor a digit right before or after it.
[[nodiscard]] bool contains_whole_word(std::string_view text, std::string_view word);

}  // namespace dispatch
