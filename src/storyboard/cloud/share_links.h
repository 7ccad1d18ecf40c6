#pragma once
// What the share service may answer: the messages for a refused upload, and the check that the
// links it returned point at the storyboard just sent and nowhere else.
#include <cstddef>
#include <string>
#include <string_view>

#include "storyboard/share/hosted_links.h"

namespace cloud {

[[nodiscard]] std::string upload_error(long status);

// https on `public_host`, path "/shared/v1/{uuid}/storyboard.txt", no credentials, query or
// fragment, and the PDF and every screenshot beside it under their own names.
[[nodiscard]] bool validate_links(const share::HostedLinks& links, std::size_t screenshot_count,
                                  std::string_view public_host);
// The same against the configured public file host.
[[nodiscard]] bool validate_links(const share::HostedLinks& links, std::size_t screenshot_count);

}  // namespace cloud
