/*
 * Reads the bundle's scene list back into ListedScene records in array order, skipping malformed
 * parts instead of failing.
 */
#include "storyboard/render/scene_list.h"

#include "core/json.h"

namespace share {
namespace {

// A missing key and a non-string value both give nothing.
std::optional<std::string> string_at(const core::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::vector<ListedScene> parse_scene_list(std::string_view json) {
  std::vector<ListedScene> scenes;
  auto parsed = core::parse_json(json);
  // Unparsable text and any non-array give an empty list.
  if (!parsed || !parsed->is_array()) return scenes;
  for (const core::Json& element : *parsed) {
    if (!element.is_object()) continue;
    // An element without a string "file" is skipped.
    auto file = string_at(element, "file");
    if (!file) continue;
    scenes.push_back({std::move(*file), string_at(element, "caption").value_or(""), string_at(element, "source")});
  }
  return scenes;
}

}  // namespace share
