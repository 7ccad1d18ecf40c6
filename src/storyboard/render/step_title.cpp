/*
 * Builds a scene heading from its step number and caption.
 */
#include "storyboard/render/step_title.h"

#include "turn/text/chars.h"

namespace share {

std::string step_title(std::size_t k, std::string_view caption) {
  std::string title = "Step " + std::to_string(k);
  std::string_view trimmed = text::trim(caption);
  // A whitespace-only caption gives just "Step 3".
  if (!trimmed.empty()) title.append(" \u2014 \u201C").append(trimmed).append("\u201D");
  return title;
}

}  // namespace share
