#include "core/url.h"

#include <memory>

#include <curl/curl.h>

namespace core {

std::optional<UrlParts> parse_url(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return std::nullopt;
  const std::string owned(text);
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(url.get(), which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  };
  UrlParts parts;
  parts.scheme = part(CURLUPART_SCHEME).value_or("");
  parts.host = part(CURLUPART_HOST).value_or("");
  parts.path = part(CURLUPART_PATH).value_or("");
  parts.has_user = part(CURLUPART_USER).has_value();
  parts.has_password = part(CURLUPART_PASSWORD).has_value();
  parts.has_port = part(CURLUPART_PORT).has_value();
  // libcurl reports an empty query or fragment as absent; the text itself does not lie. Neither
  // character can appear earlier in a URL without starting one of the two.
  parts.has_query = part(CURLUPART_QUERY).has_value() || owned.find('?') != std::string::npos;
  parts.has_fragment = part(CURLUPART_FRAGMENT).has_value() || owned.find('#') != std::string::npos;
  return parts;
}

}  // namespace core
