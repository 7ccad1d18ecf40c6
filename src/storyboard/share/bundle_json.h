#pragma once
// bundle.json: the bundle's fields as one compact object, keys in field order.
#include <optional>
#include <string>
#include <string_view>

#include "storyboard/share/bundle.h"

namespace share {

// Compact UTF-8; text that is not valid UTF-8 (a path, say) is written with U+FFFD in its place.
[[nodiscard]] std::string bundle_json(const StoryboardBundle& bundle);

// Nothing unless all eleven keys are there with the right types; other keys are ignored.
[[nodiscard]] std::optional<StoryboardBundle> parse_bundle_json(std::string_view text);

}  // namespace share
