/*
 * Joins recognised speech pieces into one caption, deciding whether a space goes in from the
 * characters on either side of the join.
 */
#include "turn/text/append_speech.h"

#include "turn/text/chars.h"

namespace text {
namespace {

bool attaches_to_previous(char32_t c) {
  return std::u32string_view(U",.!?:;，。！？：；、）】》」』").find(c) != std::u32string_view::npos;
}

bool attaches_to_next(char32_t c) {
  return std::u32string_view(U"，。！？：；、（【《「『").find(c) != std::u32string_view::npos;
}

// Both lookups need non-empty text, which append_speech guarantees before calling; "hello" then
// "," gets no space, "hello" then "world" gets one.
bool needs_space(std::string_view target, std::string_view piece) {
  char32_t before = last_char(target).value;
  char32_t after = char_at(piece, 0).value;
  return !is_whitespace(before) && !is_cjk_ideograph(before) && !is_cjk_ideograph(after) &&
         !attaches_to_previous(after) && !attaches_to_next(before);
}

}  // namespace

void append_speech(std::string& target, std::string_view piece) {
  piece = trim(piece);
  if (piece.empty()) return;
  if (!target.empty() && needs_space(target, piece)) target += ' ';
  target.append(piece);
}

}  // namespace text
