#pragma once
// The public links of a storyboard the share service hosts, kept in its bundle folder as
// "hosted-links.json". The file is what makes a storyboard hosted: without it, it is not.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace share {

inline constexpr const char* kHostedLinksFile = "hosted-links.json";

struct HostedLinks {
  std::string index_url;                // the storyboard's public page
  std::vector<std::string> image_urls;  // one per screenshot, in scene order
  std::optional<std::string> pdf_url;

  friend bool operator==(const HostedLinks&, const HostedLinks&) = default;
};

// Keys in file order: index_url, image_urls, pdf_url (null when absent).
[[nodiscard]] core::Json to_json(const HostedLinks& links);
// Other keys are ignored; a missing or mistyped field is an error.
[[nodiscard]] core::Result<HostedLinks> parse_hosted_links(std::string_view json);

// The saved links of a storyboard, usable as a public link: https, a host, no credentials.
[[nodiscard]] core::Result<HostedLinks> load_hosted_links(std::string_view id);

// Written whole (temporary file and rename), so a crash never leaves half a file behind.
[[nodiscard]] core::Status save_hosted_links(const std::filesystem::path& dir, const HostedLinks& links);

}  // namespace share
