/*
 * Converts StoryboardBundle to and from the compact JSON stored as bundle.json. bundle_json writes
 * every field, with null for absent scene sources. The directory and share link go through
 * valid_utf8, because paths may hold bytes that are not UTF-8. parse_bundle_json accepts an object
 * only when every field is present with exactly the expected type. Otherwise it returns nothing
 * rather than a partial bundle. The helpers find a key of one type and read arrays of strings or
 * nullable strings.
 */
#include "storyboard/share/bundle_json.h"

#include "core/json.h"
#include "turn/text/chars.h"

namespace share {
namespace {

core::Json optional_text(const std::optional<std::string>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

// Compares the exact stored type, so a value of a neighbouring kind, such as a float where
// unsigned is wanted, counts as absent.
const core::Json* field(const core::Json& object, const char* key, core::Json::value_t type) {
  auto found = object.find(key);
  if (found == object.end() || found->type() != type) return nullptr;
  return &*found;
}

// A single non-string item rejects the whole list; an empty array gives an empty list.
std::optional<std::vector<std::string>> text_list(const core::Json& object, const char* key) {
  const core::Json* list = field(object, key, core::Json::value_t::array);
  if (list == nullptr) return std::nullopt;
  std::vector<std::string> out;
  for (const core::Json& item : *list) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Null items become empty entries, keeping positions aligned with the captions.
std::optional<std::vector<std::optional<std::string>>> optional_text_list(const core::Json& object, const char* key) {
  const core::Json* list = field(object, key, core::Json::value_t::array);
  if (list == nullptr) return std::nullopt;
  std::vector<std::optional<std::string>> out;
  for (const core::Json& item : *list) {
    if (item.is_null()) {
      out.emplace_back();
    } else if (item.is_string()) {
      out.emplace_back(item.get<std::string>());
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::string bundle_json(const StoryboardBundle& bundle) {
  core::Json sources = core::Json::array();
  // Absent sources are written as null so parse_bundle_json can read them back as empty entries.
  for (const auto& source : bundle.scene_sources) sources.push_back(optional_text(source));
  core::Json object = {
      {"id", bundle.id},
      {"dir", text::valid_utf8(bundle.dir.string())},
      {"share_link", text::valid_utf8(bundle.share_link)},
      {"clipboard_text", bundle.clipboard_text},
      {"screenshot_count", bundle.screenshot_count},
      {"transcript", bundle.transcript},
      {"system_context", bundle.system_context},
      {"recent_activity", bundle.recent_activity},
      {"image_files", bundle.image_files},
      {"scene_captions", bundle.scene_captions},
      {"scene_sources", std::move(sources)},
  };
  return core::to_compact(object);
}

std::optional<StoryboardBundle> parse_bundle_json(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const core::Json& object = *parsed;
  using Type = core::Json::value_t;
  StoryboardBundle bundle;
  // Each of these six keys must hold a string; the first one missing or mistyped rejects the whole
  // bundle.
  for (auto [key, target] : {std::pair{"id", &bundle.id}, std::pair{"share_link", &bundle.share_link},
                             std::pair{"clipboard_text", &bundle.clipboard_text},
                             std::pair{"transcript", &bundle.transcript},
                             std::pair{"system_context", &bundle.system_context},
                             std::pair{"recent_activity", &bundle.recent_activity}}) {
    const core::Json* value = field(object, key, Type::string);
    if (value == nullptr) return std::nullopt;
    *target = value->get<std::string>();
  }
  // The remaining fields are all looked up first and then checked together.
  const core::Json* dir = field(object, "dir", Type::string);
  const core::Json* count = field(object, "screenshot_count", Type::number_unsigned);
  auto files = text_list(object, "image_files");
  auto captions = text_list(object, "scene_captions");
  auto sources = optional_text_list(object, "scene_sources");
  // List lengths are not checked against each other or against screenshot_count.
  if (dir == nullptr || count == nullptr || !files || !captions || !sources) return std::nullopt;
  bundle.dir = dir->get<std::string>();
  bundle.screenshot_count = count->get<std::uint64_t>();
  bundle.image_files = std::move(*files);
  bundle.scene_captions = std::move(*captions);
  bundle.scene_sources = std::move(*sources);
  return bundle;
}

}  // namespace share
