/*
 * Prepares model replies for speech. strip_tool_xml cuts tool and function blocks,
 * filter_speakable keeps only characters a synthesiser reads sensibly, split_sentences cuts text
 * into trimmed sentences, and detect_yes_no_question tests whether the last sentence invites a yes
 * or no. The functions share only the char_at walk and the kToolTags table, and hold no state
 * between calls.
 */
#include "turn/text/speech.h"

#include <unicode/uchar.h>

#include <array>

#include "turn/text/chars.h"

namespace text {
namespace {

struct ToolTag {
  std::string_view open;
  std::string_view close;
};

// Listed in priority order: on equal positions the earlier one wins.
constexpr std::array<ToolTag, 4> kToolTags = {{
    {"<tool_call>", "</tool_call>"},
    {"<tool_response>", "</tool_response>"},
    {"<function_call>", "</function_call>"},
    {"<function_response>", "</function_response>"},
}};

// U+FFFD is a symbol outside every range here, so ill-formed bytes are dropped along with emoji.
bool is_speakable(char32_t c) {
  if (c < 0x80 || c == 0xB0) return true;
  auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC) || is_whitespace(c)) return true;
  auto category = u_charType(code);
  if (category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER) return true;
  return (c >= 0x2000 && c <= 0x206F) || (c >= 0x2E00 && c <= 0x2E7F) || (c >= 0x3000 && c <= 0x303F) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

// Only ASCII marks end a sentence; a full-width "。" or "？" never cuts.
bool ends_sentence(char32_t c) { return c == '.' || c == '!' || c == '?' || c == ':'; }

void add_trimmed(std::vector<std::string>& sentences, std::string_view piece) {
  piece = trim(piece);
  if (!piece.empty()) sentences.emplace_back(piece);
}

}  // namespace

std::string strip_tool_xml(std::string_view text) {
  std::string out;
  // Where each opening tag next occurs; searched again only once the walk has passed it, so
  // the whole strip stays linear however many blocks there are.
  std::array<std::size_t, kToolTags.size()> next_open{};
  for (std::size_t i = 0; i < kToolTags.size(); ++i) next_open[i] = text.find(kToolTags[i].open);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t best = kToolTags.size();
    for (std::size_t i = 0; i < kToolTags.size(); ++i) {
      // A cached position behind pos lay inside a removed block, so that tag is searched again
      // from pos; positions at or after pos stay valid.
      if (next_open[i] != std::string_view::npos && next_open[i] < pos)
        next_open[i] = text.find(kToolTags[i].open, pos);
      if (next_open[i] != std::string_view::npos && (best == kToolTags.size() || next_open[i] < next_open[best]))
        best = i;
    }
    if (best == kToolTags.size()) break;
    std::size_t open = next_open[best];
    out.append(text.substr(pos, open - pos));
    // Only the matching close ends the block, so other tags inside it are removed with it. The
    // search may start at the open itself because every close begins with "</" and cannot match
    // inside its opening tag.
    std::size_t close = text.find(kToolTags[best].close, open);
    // An unclosed block drops the rest of the text.
    if (close == std::string_view::npos) return out;
    pos = close + kToolTags[best].close.size();
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::string filter_speakable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    Char c = char_at(text, pos);
    if (is_speakable(c.value)) out.append(text.substr(c.offset, c.size));
    pos = c.end();
  }
  return out;
}

std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> sentences;
  std::size_t piece_start = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    Char c = char_at(text, pos);
    pos = c.end();
    // A mark ends a sentence only when whitespace follows, so "3.14" and a mark at the very end
    // stay inside the piece; "Hi. Go!" gives "Hi." and "Go!".
    if (ends_sentence(c.value) && pos < text.size() && is_whitespace(char_at(text, pos).value)) {
      add_trimmed(sentences, text.substr(piece_start, pos - piece_start));
      // The whitespace after the mark starts the next piece and is trimmed away there.
      piece_start = pos;
    }
  }
  add_trimmed(sentences, text.substr(piece_start));
  return sentences;
}

std::optional<std::string> detect_yes_no_question(std::string_view text) {
  // A carriage return is deliberately not among these: only Markdown emphasis and plain spacing.
  while (!text.empty() && std::string_view(" *_\t\n").find(text.back()) != std::string_view::npos)
    text.remove_suffix(1);
  if (!text.ends_with('?')) return std::nullopt;

  // The marks are ASCII, and no byte of a multi-byte character is, so a byte scan is safe.
  std::size_t start = 0;
  // The final "?" is excluded from the search, so this finds the line feed or mark before the last
  // sentence; "Done. Want me to send it?" yields "Want me to send it?".
  std::size_t mark = text.substr(0, text.size() - 1).find_last_of("\n.!?");
  if (mark != std::string_view::npos) {
    start = mark + 1;
    while (start < text.size()) {
      Char c = char_at(text, start);
      if (!is_whitespace(c.value)) break;
      start = c.end();
    }
  }
  auto candidate = trim(text.substr(start));
  // The bounds count bytes, not characters.
  if (candidate.size() < 5 || candidate.size() > 180) return std::nullopt;

  constexpr std::array<std::string_view, 14> kInvitations = {"want me to",     "do you want me to",
                                                             "do you want",    "would you like me to",
                                                             "would you like", "should i",
                                                             "shall i",        "can i",
                                                             "want to",        "ok to",
                                                             "okay to",        "is that ok",
                                                             "is that okay",   "sound good"};
  // Only the comparison uses the lowered copy, so "WANT ME TO…" matches and the candidate is
  // returned in its original case.
  auto lowered = lowercase(candidate);
  for (auto invitation : kInvitations)
    if (lowered.starts_with(invitation)) return std::string(candidate);
  return std::nullopt;
}

}  // namespace text
