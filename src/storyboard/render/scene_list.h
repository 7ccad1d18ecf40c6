#pragma once
// The bundle's "scenes.json" as the composite reads it back.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace share {

struct ListedScene {
  std::string file;
  std::string caption;                // empty when absent or not a string
  std::optional<std::string> source;  // none when absent or not a string
};

// Elements without a string "file" are dropped (before scenes are numbered); anything that is
// not a JSON array is no scenes at all.
[[nodiscard]] std::vector<ListedScene> parse_scene_list(std::string_view json);

}  // namespace share
