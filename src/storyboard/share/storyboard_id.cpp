#include "core/paths.h"
#include "storyboard/share/bundle.h"

namespace share {
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Only the exact form we create: 8-4-4-4-12 lower-case hex digits, version 4, RFC 4122 variant.
// Anything that could name another folder fails here before it is joined to a path.
bool is_canonical_v4_uuid(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? id[i] != '-' : !is_lower_hex(id[i])) return false;
  }
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

}  // namespace

std::filesystem::path storyboards_root() { return core::paths::data_dir() / "storyboards"; }

core::Result<std::filesystem::path> bundle_dir(std::string_view id) {
  if (!is_canonical_v4_uuid(id)) return core::fail("Invalid storyboard ID.");
  return storyboards_root() / std::string(id);
}

}  // namespace share
