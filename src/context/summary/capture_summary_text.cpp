// The pure text pieces of the capture summary: word-set similarity, shortening, screen regions
// and the lines of a frame's text near a height.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "context/summary/capture_summary.h"
#include "context/summary/capture_summary_chars.h"

namespace context::capture_summary {

namespace {

// The set holds views into `text`, so the text must outlive it; repeated words collapse to one
// entry.
std::set<std::string_view> word_set(std::string_view text) {
  std::set<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && chars::is_space(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !chars::is_space(text[at])) ++at;
    if (at > start) words.insert(text.substr(start, at - start));
  }
  return words;
}

// Lines as a reader sees them: split at "\n", a "\r" before it dropped, no empty piece after a
// final line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    // When there is no further line feed, find gives npos and the line runs to the end. Stepping
    // past a final line feed ends the loop with no empty line; empty text yields no lines.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

double text_similarity(std::string_view a, std::string_view b) {
  const auto words_a = word_set(a);
  const auto words_b = word_set(b);
  if (words_a.empty() || words_b.empty()) return 0.0;
  std::size_t shared = 0;
  for (const auto word : words_a) shared += words_b.contains(word) ? 1 : 0;
  // Union size. Example: {a,b,c} and {b,c,d} share 2 of 4 words, giving 0.5.
  const std::size_t either = words_a.size() + words_b.size() - shared;
  return static_cast<double>(shared) / static_cast<double>(either);
}

std::string truncate_ocr(std::string_view text, std::size_t max_chars) {
  if (chars::count(text) <= max_chars) return std::string(text);
  std::string kept;
  std::size_t kept_chars = 0;
  bool any_line = false;
  for (const auto line : lines_of(text)) {
    const std::size_t line_chars = chars::count(line);
    // The +1 reserves room for a joining line feed even before the first line. Example: with max
    // 10, "abcd" passes at 5 and "efgh" at 9, giving 9 characters. Empty lines in the middle are
    // kept.
    if (kept_chars + line_chars + 1 > max_chars) break;
    if (any_line) {
      kept += '\n';
      ++kept_chars;
    }
    kept += line;
    kept_chars += line_chars;
    any_line = true;
  }
  // Reached when even the first line does not fit; the text is then cut at max_chars code points.
  if (!any_line) return std::string(chars::prefix(text, max_chars));
  return kept;
}

std::string_view describe_screen_region(double x, double y) {
  // Rows top, middle, bottom; columns left, centre, right. NaN lands in the middle.
  static constexpr std::string_view kNames[3][3] = {
      {"top-left", "top-center", "top-right"},
      {"center-left", "center", "center-right"},
      {"bottom-left", "bottom-center", "bottom-right"},
  };
  // The screen is split into thirds of 1920×1080: x = 640 and x = 1280 both fall in the centre
  // column.
  const int column = x < 640 ? 0 : (x > 1280 ? 2 : 1);
  const int row = y < 360 ? 0 : (y > 720 ? 2 : 1);
  return kNames[row][column];
}

std::vector<std::string> map_position_to_ocr_lines(std::string_view ocr_text, double y) {
  std::vector<std::string_view> lines;
  for (const auto line : lines_of(ocr_text)) {
    if (const auto trimmed = chars::trim(line); !trimmed.empty()) lines.push_back(trimmed);
  }
  if (lines.empty()) return {};
  const std::size_t n = lines.size();
  // Maps y = 162 to 0 and y = 1026 to 1, so y = 594 gives 0.5; a NaN height maps to the top line.
  double share = (y - 162.0) / 864.0;
  share = std::isnan(share) ? 0.0 : std::clamp(share, 0.0, 1.0);
  const std::size_t at = std::min(static_cast<std::size_t>(std::floor(share * static_cast<double>(n))), n - 1);
  const std::size_t first = at >= 3 ? at - 3 : 0;
  const std::size_t end = std::min(at + 4, n);
  return {lines.begin() + static_cast<std::ptrdiff_t>(first), lines.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace context::capture_summary
