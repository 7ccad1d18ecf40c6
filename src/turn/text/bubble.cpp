/*
 * Turns a model's reply into plain single-line text through a fixed sequence of rewrites in
 * clean_for_bubble, each returning a new string and none failing on any input. Thinking and fenced
 * code blocks go first, and the final join collapses all whitespace to single spaces. The order
 * matters: fences are removed before single backticks are erased, and headings are stripped while
 * line feeds still separate the lines.
 */
#include "turn/text/bubble.h"

#include <algorithm>
#include <vector>

#include "turn/text/chars.h"

namespace text {
namespace {

constexpr auto npos = std::string_view::npos;

// Removes `open`…`close` blocks, each time from the first `open` in the text as the previous
// removal left it; an `open` without a `close` after it cuts the text there. Removing a block
// can join two halves of a new `open` (as in "<thin<thinking>…</thinking>king>"); the check
// across the join keeps that exact without rescanning, so the step stays linear.
std::string remove_blocks(std::string_view text, std::string_view open, std::string_view close) {
  std::string kept;  // never holds a whole `open`
  std::string_view rest = text;
  while (true) {
    std::size_t open_in_kept = npos;  // bytes of `open` that lie at the end of `kept`
    // Looks for an open tag split across the join, its first k bytes at the end of kept and the
    // rest at the start of rest, trying the longest split first; k stays below open.size() because
    // kept never holds a whole tag. With kept "<thin" and rest "king>…", k is 5.
    for (std::size_t k = std::min(open.size() - 1, kept.size()); k >= 1; --k) {
      if (kept.ends_with(open.substr(0, k)) && rest.starts_with(open.substr(k))) {
        open_in_kept = k;
        break;
      }
    }
    std::size_t open_end;
    if (open_in_kept != npos) {
      // The tag's remaining bytes start rest, so in that example the close is searched from offset
      // 10 - 5 = 5.
      open_end = open.size() - open_in_kept;
    } else {
      std::size_t at = rest.find(open);
      if (at == npos) break;
      kept.append(rest.substr(0, at));
      open_end = at + open.size();
    }
    std::size_t close_at = rest.find(close, open_end);
    // The split tag's bytes leave kept only after the close has been searched, and in both
    // outcomes, so an unclosed block loses them too.
    if (open_in_kept != npos) kept.resize(kept.size() - open_in_kept);
    if (close_at == npos) return kept;
    rest.remove_prefix(close_at + close.size());
  }
  kept.append(rest);
  return kept;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0;;) {
    std::size_t at = text.find(from, pos);
    if (at == npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, at - pos)).append(to);
    pos = at + from.size();
  }
}

// A carriage return is dropped only before a line feed; a trailing feed adds no empty last line,
// and empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t feed = text.find('\n');
    auto line = text.substr(0, feed);
    if (feed != npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(feed == npos ? text.size() : feed + 1);
  }
  return lines;
}

// A line whose first non-whitespace character is '#' loses its indent, every leading '#' and the
// whitespace after them; the min over npos makes a line of only hashes empty. Other lines are
// copied unchanged.
std::string strip_headings(std::string_view text) {
  std::string out;
  bool first = true;
  for (auto line : split_lines(text)) {
    if (!first) out += '\n';
    first = false;
    auto body = trim_start(line);
    if (body.starts_with('#')) {
      out.append(trim_start(body.substr(std::min(body.find_first_not_of('#'), body.size()))));
    } else {
      out.append(line);
    }
  }
  return out;
}

// "[label](target)" and "[label]" both keep only the label; a "[" never closed stays.
std::string unwrap_brackets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] != '[') {
      out += text[pos++];
      continue;
    }
    std::size_t close = text.find(']', pos + 1);
    if (close == npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos + 1, close - pos - 1));
    pos = close + 1;
    // A parenthesised target right after the ']' is skipped; an unclosed '(' drops the rest of the
    // text.
    if (pos < text.size() && text[pos] == '(') {
      std::size_t end = text.find(')', pos + 1);
      pos = end == npos ? text.size() : end + 1;
    }
  }
  return out;
}

// Splits on Unicode whitespace and rejoins the kept words with single spaces, so line feeds and
// runs of spaces vanish and nothing leads or trails.
template <typename Keep>
std::string join_words(std::string_view text, Keep keep) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    Char c = char_at(text, pos);
    if (is_whitespace(c.value)) {
      pos = c.end();
      continue;
    }
    std::size_t start = pos;
    while (pos < text.size()) {
      Char w = char_at(text, pos);
      if (is_whitespace(w.value)) break;
      pos = w.end();
    }
    auto word = text.substr(start, pos - start);
    if (!keep(word)) continue;
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

std::string drop_web_addresses(std::string_view text) {
  return join_words(
      text, [](std::string_view word) { return !word.starts_with("http://") && !word.starts_with("https://"); });
}

// Deletes every '<'…'>' span; a '<' with no later '>' cuts the text at that point.
std::string drop_tags(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t open = text.find('<', pos);
    out.append(text.substr(pos, open == npos ? npos : open - pos));
    if (open == npos) break;
    std::size_t close = text.find('>', open + 1);
    if (close == npos) break;
    pos = close + 1;
  }
  return out;
}

// True for trimmed text made of one mark and spaces with at least three marks, such as "- - -";
// mixed marks or empty text give false.
bool is_horizontal_rule(std::string_view text) {
  auto body = trim(text);
  for (char mark : {'-', '*', '_'}) {
    bool only_mark_and_spaces = body.find_first_not_of(std::string{' ', mark}) == npos;
    if (only_mark_and_spaces && std::ranges::count(body, mark) >= 3) return true;
  }
  return false;
}

// By now the text is one line, so only a marker at the very start, such as "- " or "12. ", is
// removed, along with leading whitespace; text without one comes back unchanged.
std::string_view drop_list_marker(std::string_view text) {
  auto body = trim_start(text);
  if (body.starts_with("- ") || body.starts_with("* ")) return body.substr(2);
  std::size_t digits = body.find_first_not_of("0123456789");
  if (digits != 0 && digits != npos && body.substr(digits).starts_with(". ")) return body.substr(digits + 2);
  return text;
}

}  // namespace

std::string clean_for_bubble(std::string_view reply) {
  std::string text = remove_blocks(reply, "<thinking>", "</thinking>");
  text = remove_blocks(text, "```", "```");
  std::erase(text, '`');
  text = strip_headings(text);
  text = replace_all(replace_all(text, "**", ""), "__", "");
  // Single asterisks beside a space become spaces: "a *b* c" turns into "a b  c", and the final
  // join collapses the double space.
  text = replace_all(replace_all(text, " *", " "), "* ", " ");
  text = unwrap_brackets(text);
  text = replace_all(text, "![", "");
  text = drop_web_addresses(text);
  text = drop_tags(text);
  if (is_horizontal_rule(text)) text.clear();
  return join_words(drop_list_marker(text), [](std::string_view) { return true; });
}

}  // namespace text
