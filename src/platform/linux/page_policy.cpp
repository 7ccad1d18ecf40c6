/*
 * Decides, by parsing each URI with core::parse_url, which pages count as the app's own, which
 * addresses go to the default browser, and which bridge messages get an answer.
 */
#include "platform/linux/page_policy.h"

#include "core/url.h"

namespace platform::page_policy {

bool is_own_page(std::string_view uri) {
  auto parts = core::parse_url(uri);
  return parts && parts->scheme == kScheme && parts->host == kHost && !parts->has_user && !parts->has_password &&
         !parts->has_port;
}

bool opens_in_browser(std::string_view uri) {
  auto parts = core::parse_url(uri);
  return parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty();
}

bool accepts_message(std::string_view page_uri, const core::Json& message, std::string_view key) {
  // An empty launch key refuses every message, so a message whose "key" is empty never matches.
  if (key.empty() || !is_own_page(page_uri) || !message.is_object()) return false;
  auto given = message.find("key");
  return given != message.end() && given->is_string() && given->get<std::string>() == key;
}

}  // namespace platform::page_policy
