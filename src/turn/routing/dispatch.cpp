/*
 * Decides first whether a request is a dictated note by matching fixed lead-in phrases against the
 * trimmed, lower-cased text, and otherwise hands the text as given to the intent classifier.
 * Offsets found in the lower-cased copy are mapped back to the original, so the saved note keeps
 * the user's spelling and case. has_yellow_flags checks the same kind of text against opener and
 * note-word lists. The two log helpers shorten a transcript and escape it for a single log line.
 */
#include "turn/routing/dispatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "turn/routing/dispatch_words.h"
#include "turn/text/chars.h"

namespace dispatch {
namespace {

// Tried in this order; the first that matches names the note.
constexpr std::array<std::string_view, 5> kNotePrefixes = {
    "note that", "make a note", "take a note", "remember that", "for the record",
};

// These are question words and command verbs, and a text that starts with any of them is never
// flagged. Some carry a trailing space so that, for example, "island" does not count as opening
// with "is ".
constexpr std::array<std::string_view, 43> kOpeners = {
    "what",     "how",     "why",   "when",  "where", "who",     "which",   "whose",    "is ",      "are ",      "was ",
    "were ",    "do ",     "does ", "did ",  "can ",  "could ",  "should ", "would ",   "will ",    "shall ",    "may ",
    "might ",   "create",  "make ", "send",  "open",  "launch",  "search",  "find",     "schedule", "set ",      "play",
    "download", "install", "run ",  "call ", "show",  "tell me", "explain", "describe", "give me",  "remind me",
};

// These are matched anywhere as plain substrings, not as whole words, so "notebook" and "denoted"
// count too.
constexpr std::array<std::string_view, 12> kNoteWords = {
    "note",       "noting",          "noted",     "remember",       "remembering", "jot",
    "write down", "write that down", "for later", "for the record", "save this",   "log this",
};

// 77 kept characters plus the three-dot suffix make 80, which is the longest text logged uncut.
constexpr std::size_t kLogLimit = 80;
constexpr std::size_t kLogKeep = 77;

// Looks only at the single byte right after a note prefix, and only ASCII letters, digits and
// underscore count.
bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// These may sit between a note prefix and its content, as in "note that: milk" or "note that —
// milk".
bool is_separator(char32_t c) {
  return text::is_whitespace(c) || c == U',' || c == U'-' || c == U'.' || c == U':' || c == U'\u2014';
}

// Where, in the original text, the first `lower_bytes` bytes of its lower-cased form end. The two
// differ in length whenever a character's lower case has another size (the Kelvin sign lowers to
// a plain "k"), and cutting the original at the lower-cased length would split characters.
std::size_t original_offset(std::string_view original, std::size_t lower_bytes) {
  std::size_t pos = 0;
  std::size_t lowered = 0;
  while (pos < original.size() && lowered < lower_bytes) {
    text::Char c = text::char_at(original, pos);
    // Each original character is lowered on its own and its lowered length is added, so the loop
    // stops at the first character boundary at or past lower_bytes. For an ASCII prefix such as
    // "note that" (9 bytes) it returns 9.
    lowered += text::lowercase(original.substr(pos, c.size)).size();
    pos = c.end();
  }
  return pos;
}

std::string_view short_escape(char32_t c) {
  switch (c) {
    case U'"': return "\\\"";
    case U'\\': return "\\\\";
    case U'\n': return "\\n";
    case U'\r': return "\\r";
    case U'\t': return "\\t";
    case U'\0': return "\\0";
    default: return {};
  }
}

// Removes one whole character per round, so the three-byte em dash goes as a unit.
std::string_view strip_leading_separators(std::string_view text) {
  while (!text.empty()) {
    text::Char first = text::char_at(text, 0);
    if (!is_separator(first.value)) break;
    text.remove_prefix(first.size);
  }
  return text;
}

}  // namespace

Route route(std::string_view text, classifier::CursorTrack track) {
  const std::string_view trimmed = text::trim(text);
  const std::string lower = text::lowercase(trimmed);
  for (std::string_view prefix : kNotePrefixes) {
    if (!lower.starts_with(prefix)) continue;
    // "notebook" is not "note": the prefix has to end a word.
    if (lower.size() > prefix.size() && is_word_byte(lower[prefix.size()])) continue;
    // Example: for "Note that: buy milk" the byte after "note that" is ':', so the prefix ends a
    // word. rest is ": buy milk", and stripping plus trimming leaves "buy milk".
    std::string_view rest = trimmed.substr(original_offset(trimmed, prefix.size()));
    std::string_view content = text::trim(strip_leading_separators(rest));
    // content is empty for "note that" alone. The stored pattern is the lower-cased prefix, not
    // the user's spelling.
    return NoteRoute{std::string(content), std::string(prefix)};
  }
  // Only the note check uses the trimmed text; the classifier receives text untouched.
  auto category = classifier::classify_intent(text, track);
  return ClassifiedRoute{category == classifier::IntentCategory::Conversational, category};
}

bool has_yellow_flags(std::string_view text) {
  const std::string lower = text::lowercase(text::trim(text));
  const auto words = whitespace_words(lower);
  // Counts only words that contain at least one Unicode letter, so numbers and lone punctuation do
  // not make a request long.
  const auto wordy = std::ranges::count_if(words, [](std::string_view word) {
    for (std::size_t pos = 0; pos < word.size();) {
      text::Char c = text::char_at(word, pos);
      if (is_letter(c.value)) return true;
      pos = c.end();
    }
    return false;
  });
  // Example: "jot milk" has two such words, so it is never flagged however it reads.
  if (wordy < 4) return false;
  // Openers are matched at the very start with no word-boundary test, so "whatever" counts as
  // opening with "what".
  if (std::ranges::any_of(kOpeners, [&](std::string_view o) { return lower.starts_with(o); })) return false;
  return std::ranges::any_of(kNoteWords, [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

std::string truncate_for_log(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  // Counts characters, not bytes. A text of 80 characters is returned whole, and one of 81 becomes
  // its first 77 plus "...".
  if (text::char_prefix(trimmed, kLogLimit).size() == trimmed.size()) return std::string(trimmed);
  std::string out(text::char_prefix(trimmed, kLogKeep));
  out += "...";
  return out;
}

std::string quoted_for_log(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    text::Char c = text::char_at(text, pos);
    if (std::string_view escape = short_escape(c.value); !escape.empty()) {
      out += escape;
    } else if (c.value < 0x20 || (c.value >= 0x7F && c.value < 0xA0) || c.value == 0x2028 || c.value == 0x2029 ||
               c.value == 0xFFFD) {
      // Control characters, line separators and ill-formed bytes would garble the line.
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c.value));
    } else {
      // Copies the character's original bytes instead of re-encoding its value.
      out.append(text.substr(pos, c.size));
    }
    pos = c.end();
  }
  out += '"';
  return out;
}

}  // namespace dispatch
