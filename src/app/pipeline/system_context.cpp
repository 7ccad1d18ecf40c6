#include "app/pipeline/system_context.h"

#include <fmt/format.h>

#include "turn/text/chars.h"

namespace app::pipeline {

std::string system_context_text(const context::accessibility::ContextSnapshot& snapshot, bool has_shots,
                                std::string_view review_note, std::span<const std::string> omissions) {
  std::string out;
  auto line = [&out](std::string text) {
    out.append(text);
    out.push_back('\n');
  };
  if (snapshot.active_app) line(fmt::format("- Active app: {}", *snapshot.active_app));
  if (snapshot.window_title) line(fmt::format("- Window: {}", *snapshot.window_title));
  if (snapshot.document_url && !text::trim(*snapshot.document_url).empty()) {
    line(fmt::format("- URL/path (active tab): {}", *snapshot.document_url));
  }
  if (snapshot.selected_text) line(fmt::format("- Selected text: \"{}\"", text::char_prefix(*snapshot.selected_text, 500)));
  if (snapshot.focused_element) line(fmt::format("- Focused element: {}", *snapshot.focused_element));
  if (!has_shots) line(fmt::format("- {}", review_note));
  for (const auto& note : omissions) line(fmt::format("- Visual evidence omitted: {}", note));
  return out;
}

}  // namespace app::pipeline
