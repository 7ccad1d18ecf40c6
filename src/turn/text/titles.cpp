/*
 * Shapes task titles. sentence_case capitalises the first character after trimming, and
 * clean_title reduces a model's suggestion to its first line, strips quotes and trailing
 * punctuation, then rejects text that reads as a refusal. The stripped byte sets are all ASCII, so
 * stripping never cuts a multi-byte character.
 */
#include "turn/text/titles.h"

#include <array>

#include "turn/text/chars.h"

namespace text {
namespace {

std::string_view strip_end_of(std::string_view text, std::string_view bytes) {
  while (!text.empty() && bytes.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

std::string_view strip_both_ends_of(std::string_view text, std::string_view bytes) {
  while (!text.empty() && bytes.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  return strip_end_of(text, bytes);
}

std::string_view first_line(std::string_view text) {
  auto feed = text.find('\n');
  if (feed == std::string_view::npos) return text;
  auto line = text.substr(0, feed);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool is_refusal(std::string_view lowered) {
  constexpr std::array<std::string_view, 7> kOpenings = {
      "no actionable", "i can't", "i cannot", "unclear what", "the voice input", "the transcript", "the input"};
  constexpr std::array<std::string_view, 5> kComplaints = {"mis-transcribed", "mis-transcription", "appears mis-",
                                                           "voice input was", "transcript appears"};
  for (auto opening : kOpenings)
    if (lowered.starts_with(opening)) return true;
  for (auto complaint : kComplaints)
    if (lowered.find(complaint) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string sentence_case(std::string_view text) {
  // Dots are stripped between two trims, so "done . " becomes "done": the second trim removes the
  // space left before the dots.
  auto body = trim(strip_end_of(trim(text), "."));
  if (body.empty()) return {};
  Char first = char_at(body, 0);
  // Ill-formed bytes have no case; they stay as they came.
  std::string out = first.value == U'\uFFFD' ? std::string(body.substr(0, first.size)) : uppercase(first.value);
  out += body.substr(first.size);
  return out;
}

std::string clean_title(std::string_view text) {
  auto title = trim(first_line(text));
  // Each end is stripped on its own, so unbalanced quotes go too; trimming again removes space
  // that sat inside the quotes.
  title = trim(strip_both_ends_of(title, "\"'`"));
  title = trim(strip_end_of(title, ".,:;"));
  // The refusal check runs on the lowered title, so "I CAN'T" is rejected as well; an empty title
  // comes back empty either way.
  if (is_refusal(lowercase(title))) return {};
  return std::string(title);
}

}  // namespace text
