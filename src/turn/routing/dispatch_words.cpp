/*
 * Unicode-aware word splitting and whole-word search for routing, built on ICU character
 * properties and the shared UTF-8 decoder. Both splitters share one scanner that walks whole
 * characters and collects the maximal runs a predicate accepts. The results are views into the
 * caller's text, which must outlive them.
 */
#include "turn/routing/dispatch_words.h"

#include <unicode/uchar.h>

#include "turn/text/chars.h"

namespace dispatch {

bool is_letter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_letter_or_digit(char32_t c) {
  if (is_letter(c)) return true;
  auto category = u_charType(static_cast<UChar32>(c));
  // Letter numbers such as Roman numerals and other numbers such as superscripts count as digits
  // as well.
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

namespace {

template <typename InWord>
std::vector<std::string_view> runs(std::string_view text, InWord in_word) {
  std::vector<std::string_view> words;
  // npos means "not inside a run". A run still open at the end is flushed after the loop.
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    text::Char c = text::char_at(text, pos);
    if (in_word(c.value)) {
      if (start == std::string_view::npos) start = pos;
    } else if (start != std::string_view::npos) {
      words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    }
    pos = c.end();
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

}  // namespace

std::vector<std::string_view> whitespace_words(std::string_view text) {
  return runs(text, [](char32_t c) { return !text::is_whitespace(c); });
}

std::vector<std::string_view> alphanumeric_words(std::string_view text) { return runs(text, is_letter_or_digit); }

bool contains_whole_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  // Searching again from at + 1 tries every occurrence. In "cats cat", the hit at 0 fails the end
  // test and the hit at 5 succeeds.
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    // Tests the whole character before the match, not just its last byte.
    bool starts_word = at == 0 || !is_letter_or_digit(text::last_char(text.substr(0, at)).value);
    std::size_t end = at + word.size();
    bool ends_word = end == text.size() || !is_letter_or_digit(text::char_at(text, end).value);
    if (starts_word && ends_word) return true;
  }
  return false;
}

}  // namespace dispatch
