/*
 * Splits text at line feeds into paragraphs and each paragraph into pieces that end after a space,
 * feeding them to one ParagraphWrapper per paragraph. The wrapper grows its current line a
 * character at a time and appends finished lines to the shared output vector.
 */
#include "turn/text/wrap.h"

#include "turn/text/chars.h"

namespace text {
namespace {

class ParagraphWrapper {
 public:
  ParagraphWrapper(float max_width, const Measure& measure, std::vector<std::string>& lines)
      : max_width_(max_width), measure_(measure), lines_(lines) {}

  void add_word(std::string_view piece) {
    // Breaks before a piece that fits alone but not after the current line, so whole words move
    // down; a piece too wide for any line stays and is split between characters below.
    if (!line_.empty() && fits(trim_end(piece)) && !fits(trim_end(line_ + std::string(piece)))) emit();
    for (std::size_t pos = 0; pos < piece.size();) {
      Char c = char_at(piece, pos);
      auto bytes = piece.substr(c.offset, c.size);
      pos = c.end();
      bool space = is_whitespace(c.value);
      // Spaces at the start of a line are skipped, and only non-space characters force a break, so
      // trailing spaces are trimmed at emit.
      if (line_.empty() && space) continue;
      if (!line_.empty() && !space && !fits(line_ + std::string(bytes))) emit();
      line_.append(bytes);
    }
  }

  void emit() {
    lines_.emplace_back(trim_end(line_));
    line_.clear();
  }

 private:
  // Only a width strictly greater than the maximum breaks.
  bool fits(std::string_view candidate) const { return measure_(candidate) <= max_width_; }

  float max_width_;
  const Measure& measure_;
  std::vector<std::string>& lines_;
  std::string line_;
};

}  // namespace

std::vector<std::string> wrap_measured(std::string_view text, float max_width, const Measure& measure) {
  std::vector<std::string> lines;
  while (true) {
    std::size_t feed = text.find('\n');
    std::string_view paragraph = text.substr(0, feed);
    ParagraphWrapper wrapper(max_width, measure, lines);
    // Each piece keeps the space it was split after.
    while (!paragraph.empty()) {
      std::size_t space = paragraph.find(' ');
      std::size_t length = space == std::string_view::npos ? paragraph.size() : space + 1;
      wrapper.add_word(paragraph.substr(0, length));
      paragraph.remove_prefix(length);
    }
    // Every paragraph ends with an emit, so an empty paragraph adds one empty line.
    wrapper.emit();
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

}  // namespace text
