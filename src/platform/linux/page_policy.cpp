#include "platform/linux/page_policy.h"

#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>

namespace platform::page_policy {
namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
  bool has_user = false;
  bool has_password = false;
  bool has_port = false;
};

// libcurl's parser, so that tricks such as "tavro://evil@localhost" or mixed-case schemes are
// read the way a URL parser reads them, not the way a prefix check would.
std::optional<UrlParts> parse(std::string_view uri) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return std::nullopt;
  const std::string text(uri);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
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
  parts.has_user = part(CURLUPART_USER).has_value();
  parts.has_password = part(CURLUPART_PASSWORD).has_value();
  parts.has_port = part(CURLUPART_PORT).has_value();
  return parts;
}

}  // namespace

bool is_own_page(std::string_view uri) {
  auto parts = parse(uri);
  return parts && parts->scheme == kScheme && parts->host == kHost && !parts->has_user && !parts->has_password &&
         !parts->has_port;
}

bool opens_in_browser(std::string_view uri) {
  auto parts = parse(uri);
  return parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty();
}

bool accepts_message(std::string_view page_uri, const core::Json& message, std::string_view key) {
  if (key.empty() || !is_own_page(page_uri) || !message.is_object()) return false;
  auto given = message.find("key");
  return given != message.end() && given->is_string() && given->get<std::string>() == key;
}

}  // namespace platform::page_policy
