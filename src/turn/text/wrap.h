#pragma once
// Wrapping for the storyboard renderings; the caller measures, so the same rules serve the PDF
// (points at a font size) and the composite picture (pixels at a pixel scale).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

using Measure = std::function<float(std::string_view)>;

// Lines whose measured width is at most `max_width`, breaking after spaces and, for a word that
// is itself too wide, between characters. Every line feed starts a new line, so blank
// paragraphs come back as empty lines. No line begins or ends with whitespace.
[[nodiscard]] std::vector<std::string> wrap_measured(std::string_view text, float max_width, const Measure& measure);

}  // namespace text
