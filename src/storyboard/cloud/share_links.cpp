/*
 * Maps an upload refusal status to a user message and checks that the links the share service
 * returned fit the layout for one storyboard. validate_links parses the index URL and requires
 * https on the public host (compared case-insensitively) and no user, password, query or fragment.
 * Its path must split into exactly the parts of "/shared/v1/<uuid>/storyboard.txt". The PDF and
 * screenshot URLs must then equal the index URL's text with only the file name changed. The
 * two-argument overload takes the host from the current config.
 */
#include "storyboard/cloud/share_links.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "core/config.h"
#include "core/url.h"

namespace cloud {
namespace {

constexpr std::string_view kIndexName = "storyboard.txt";

// Lowers byte by byte through tolower, so only single-byte letters change.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A UUID as parsers accept it in a path: hyphenated 8-4-4-4-12 or 32 plain hex digits.
bool is_uuid(std::string_view text) {
  // Accepts 32 hex digits, or 36 characters with hyphens exactly at positions 8, 13, 18 and 23 and
  // hex digits everywhere else. Either case of hex digit passes.
  if (text.size() == 32) return std::ranges::all_of(text, is_hex);
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

// Empty pieces are kept: "/shared/v1/x/storyboard.txt" gives "", "shared", "v1", "x" and
// "storyboard.txt". A doubled or trailing slash adds a part and so fails the count of five.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

}  // namespace

// 429 and 413 get their own wording. Every other status, including 0, gets the generic retry
// message.
std::string upload_error(long status) {
  switch (status) {
    case 429:
      return "Sharing is temporarily at its beta limit. Try later, or use Copy image.";
    case 413:
      return "This storyboard is too large to host. Copy image is still available.";
    default:
      return "Couldn't upload the storyboard. Retry upload, or use Copy image.";
  }
}

bool validate_links(const share::HostedLinks& links, std::size_t screenshot_count, std::string_view public_host) {
  auto url = core::parse_url(links.index_url);
  // An empty public_host rejects every link, so a URL with an empty host can never match it.
  if (!url || url->scheme != "https" || public_host.empty() || lower(url->host) != lower(public_host)) return false;
  if (url->has_user || url->has_password || url->has_query || url->has_fragment) return false;
  auto parts = split_path(url->path);
  if (parts.size() != 5 || !parts[0].empty() || parts[1] != "shared" || parts[2] != "v1" || !is_uuid(parts[3]) ||
      parts[4] != kIndexName) {
    return false;
  }
  // The path check above leaves "storyboard.txt" as the text's last 14 characters.
  if (!links.index_url.ends_with(kIndexName)) return false;
  // The prefix is the index URL's own text up to the file name, so the other links must repeat it
  // byte for byte, including the host's case.
  const std::string_view prefix(links.index_url.data(), links.index_url.size() - kIndexName.size());
  if (!links.pdf_url || *links.pdf_url != fmt::format("{}storyboard.pdf", prefix)) return false;
  // There must be exactly screenshot_count images, named shot-0.jpg, shot-1.jpg and so on in that
  // order.
  if (links.image_urls.size() != screenshot_count) return false;
  for (std::size_t i = 0; i < screenshot_count; ++i) {
    if (links.image_urls[i] != fmt::format("{}shot-{}.jpg", prefix, i)) return false;
  }
  return true;
}

bool validate_links(const share::HostedLinks& links, std::size_t screenshot_count) {
  return validate_links(links, screenshot_count, config::current().share_public_host);
}

}  // namespace cloud
