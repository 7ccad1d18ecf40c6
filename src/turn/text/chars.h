#pragma once
// Character-level helpers the text shaping functions share. A character is a Unicode scalar
// value; ill-formed UTF-8 never stops a walk: each maximal ill-formed subsequence counts as one
// character, is classified as U+FFFD and its bytes are passed through as they are.
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace text {

struct Char {
  char32_t value;      // U+FFFD for an ill-formed sequence
  std::size_t offset;  // byte offset of the first byte
  std::size_t size;    // byte length, 1 to 4
  [[nodiscard]] std::size_t end() const { return offset + size; }
};

// The character starting at byte `offset`, which must be less than text.size().
[[nodiscard]] Char char_at(std::string_view text, std::size_t offset);
// The last character; text must not be empty.
[[nodiscard]] Char last_char(std::string_view text);

[[nodiscard]] bool is_whitespace(char32_t c);
// The Unicode Alphabetic property: letters of every script, ideographs included.
[[nodiscard]] bool is_alphabetic(char32_t c);
[[nodiscard]] bool is_cjk_ideograph(char32_t c);

[[nodiscard]] std::string_view trim(std::string_view text);
[[nodiscard]] std::string_view trim_start(std::string_view text);
[[nodiscard]] std::string_view trim_end(std::string_view text);

// Each ill-formed sequence replaced by U+FFFD, as text read from a file or a path is shown.
[[nodiscard]] std::string valid_utf8(std::string_view text);

// Full Unicode case mappings in the root locale.
[[nodiscard]] std::string lowercase(std::string_view text);
[[nodiscard]] std::string uppercase(char32_t c);

// The longest prefix of at most n characters, as a view into `text`.
[[nodiscard]] std::string_view char_prefix(std::string_view text, std::size_t n);
// The view would dangle as soon as the temporary string dies.
template <typename S>
requires std::same_as<S, std::string> std::string_view char_prefix(S&& temporary, std::size_t n)
= delete;

}  // namespace text
