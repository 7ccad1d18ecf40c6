#include "audio/speech_chars.h"

#include <algorithm>
#include <array>

namespace audio::speech_chars {

Decoded decode(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  const std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t value = lead & (0x7F >> size);
  for (std::size_t i = 1; i < size && i < text.size(); ++i) {
    value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return {value, size};
}

bool is_white_space(char32_t c) {
  // The property's whole list; it has not changed since Unicode 6.
  static constexpr std::array<char32_t, 25> kWhiteSpace = {
      0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  return std::ranges::find(kWhiteSpace, c) != kWhiteSpace.end();
}

bool is_cjk_ideograph(char32_t c) {
  return (c >= 0x3400 && c < 0x4DC0) || (c >= 0x4E00 && c < 0xA000) || (c >= 0xF900 && c < 0xFB00) ||
         (c >= 0x20000 && c < 0x323B0);
}

bool is_trailing_punctuation(char32_t c) {
  static constexpr std::u32string_view kMarks = U"，。！？：；、,.!?;:";
  return kMarks.find(c) != std::u32string_view::npos;
}

std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    const Decoded first = decode(text);
    if (!is_white_space(first.value)) break;
    text.remove_prefix(first.size);
  }
  while (!text.empty()) {
    // Step back to the start of the last character: continuation bytes are 10xxxxxx.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(decode(text.substr(start)).value)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace audio::speech_chars
