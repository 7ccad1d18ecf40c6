#pragma once
// URLs read the way a URL parser reads them (libcurl's), not the way a prefix check would:
// "https://evil@host", mixed-case schemes and dot segments all come out as what they are.
#include <optional>
#include <string>
#include <string_view>

namespace core {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as written; empty when there is none
  std::string path;    // still percent-encoded, dot segments resolved
  bool has_user = false;
  bool has_password = false;
  bool has_port = false;
  bool has_query = false;     // also an empty one ("…?")
  bool has_fragment = false;  // also an empty one ("…#")
};

// Any scheme is accepted; nothing for text that is not an absolute URL.
[[nodiscard]] std::optional<UrlParts> parse_url(std::string_view text);

}  // namespace core
