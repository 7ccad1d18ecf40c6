#pragma once
// Character counting for the capture summary. OCR text reaches us as valid UTF-8 (the OCR layer
// replaces anything else), so a character is a code point and counting skips continuation bytes.
// Whitespace is ASCII: the recogniser separates words and lines with nothing else.
#include <cstddef>
#include <string_view>

namespace context::capture_summary::chars {

[[nodiscard]] constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

[[nodiscard]] constexpr bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

[[nodiscard]] constexpr std::size_t count(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += is_continuation(c) ? 0 : 1;
  return n;
}

// The first `n` characters, never cutting one in half.
[[nodiscard]] constexpr std::string_view prefix(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (seen == n) return text.substr(0, i);
    ++seen;
  }
  return text;
}

[[nodiscard]] constexpr std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace context::capture_summary::chars
