/*
 * Both tests walk the text one decoded character at a time through text::char_at and count letters
 * with dispatch's letter test. is_filler trims the text, then strips the non-letters from each end
 * of every whitespace word and lower-cases it before it looks for repeats or for a match in the
 * stock phrase table.
 */
#include "app/loop/transcript_filters.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "turn/routing/dispatch_words.h"
#include "turn/text/chars.h"

namespace app {
namespace {

// Matched against the bare words joined by single spaces, so "Thank you!" and "thank   you" both
// match "thank you".
constexpr std::array<std::string_view, 18> kFillerPhrases = {
    "ok",    "uh",   "um",     "no",      "you",     "bye",       "hmm",        "mhm",
    "yep",   "okay", "yeah",   "nope",    "thanks",  "mm hmm",    "goodbye",    "thank you",
    "thanks for watching",     "thank you for watching",
};

// Stops once `enough` letters are seen, so a caller only learns whether there are at least
// `enough`, and a long text is not scanned to its end.
std::size_t count_letters(std::string_view text, std::size_t enough) {
  std::size_t letters = 0;
  for (std::size_t pos = 0; pos < text.size() && letters < enough;) {
    const text::Char c = text::char_at(text, pos);
    if (dispatch::is_letter(c.value)) ++letters;
    pos = c.end();
  }
  return letters;
}

bool has_cjk_ideograph(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const text::Char c = text::char_at(text, pos);
    if (text::is_cjk_ideograph(c.value)) return true;
    pos = c.end();
  }
  return false;
}

// The word without the non-letters around it ("Thanks!" → "thanks"), lower-cased.
std::string bare_word(std::string_view word) {
  while (!word.empty() && !dispatch::is_letter(text::char_at(word, 0).value)) word.remove_prefix(text::char_at(word, 0).size);
  while (!word.empty() && !dispatch::is_letter(text::last_char(word).value)) word.remove_suffix(text::last_char(word).size);
  return text::lowercase(word);
}

}  // namespace

bool is_noise(std::string_view text) { return count_letters(text, 1) == 0; }

bool is_filler(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  // For example, "Hi!" has two letters and no ideograph, so it is filler; a two-character CJK
  // request skips this test.
  if (!has_cjk_ideograph(trimmed) && count_letters(trimmed, 3) < 3) return true;

  std::vector<std::string> words;
  for (std::string_view part : dispatch::whitespace_words(trimmed)) {
    if (std::string word = bare_word(part); !word.empty()) words.push_back(std::move(word));
  }
  // Needs at least three bare words, so "go go go" is dropped here while "yes yes" is not.
  if (words.size() >= 3 && std::ranges::all_of(words, [&](const std::string& w) { return w == words.front(); })) {
    return true;
  }
  std::string joined;
  for (const auto& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return std::ranges::find(kFillerPhrases, joined) != kFillerPhrases.end();
}

}  // namespace app
