/*
 * Implements the character walk and classification on ICU. char_at decodes one character with
 * U8_NEXT_OR_FFFD, and every other walker here steps by the size it returns, so ill-formed bytes
 * are grouped the same way everywhere. Case mapping goes through ICU strings in the root locale.
 */
#include "turn/text/chars.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace text {

Char char_at(std::string_view text, std::size_t offset) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  std::size_t next = offset;
  UChar32 c;
  // The macro advances next past one character, or past one maximal ill-formed subsequence, which
  // it reports as U+FFFD.
  U8_NEXT_OR_FFFD(bytes, next, text.size(), c);
  return {static_cast<char32_t>(c), offset, next - offset};
}

Char last_char(std::string_view text) {
  // Stepping back with U8_PREV could group ill-formed bytes differently from the forward walk;
  // stepping back over at most three trail bytes and decoding forward keeps the two in step.
  std::size_t start = text.size() - 1;
  // At most three trail bytes can belong to the final character; for "é" (C3 A9) start moves back
  // one byte, to C3.
  for (int back = 0; back < 3 && start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80; ++back) --start;
  Char found = char_at(text, start);
  // When decoding from start stops short of the end, the last byte belongs to a longer ill-formed
  // run, and it is reported as its own one-byte U+FFFD.
  if (found.end() == text.size()) return found;
  return {U'\uFFFD', text.size() - 1, 1};
}

bool is_whitespace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

// Kana, Hangul and CJK punctuation lie outside these ranges, so they do not count as ideographs.
bool is_cjk_ideograph(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x323AF);
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    Char last = last_char(text);
    if (!is_whitespace(last.value)) break;
    text.remove_suffix(last.size);
  }
  return text;
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    Char first = char_at(text, 0);
    if (!is_whitespace(first.value)) break;
    text.remove_prefix(first.size);
  }
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    Char c = char_at(text, pos);
    if (c.value == U'\uFFFD') {
      // The UTF-8 encoding of U+FFFD, written once for each ill-formed run.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(c.offset, c.size));
    }
    pos = c.end();
  }
  return out;
}

std::string lowercase(std::string_view text) {
  std::string out;
  // fromUTF8 substitutes ill-formed input, so the result is well-formed, and full case mapping can
  // change its byte length.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string uppercase(char32_t c) {
  std::string out;
  icu::UnicodeString(static_cast<UChar32>(c)).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string_view char_prefix(std::string_view text, std::size_t n) {
  std::size_t offset = 0;
  // Each step consumes a whole character, so the prefix never splits a multi-byte sequence; an n
  // beyond the character count returns all of text.
  for (std::size_t count = 0; count < n && offset < text.size(); ++count) offset = char_at(text, offset).end();
  return text.substr(0, offset);
}

}  // namespace text
