#pragma once
// How a screenshot's origin (page address, file, anything else) is shown under its caption.
#include <optional>
#include <string>
#include <string_view>

namespace share {

// "Page: …", "Local file: …" (file:// addresses percent-decoded) or "Source: …"; nothing for a
// blank source.
[[nodiscard]] std::optional<std::string> format_source(std::string_view source);

// Escapes &, < and > (in that order); quotes stay as they are.
[[nodiscard]] std::string html_escape(std::string_view text);

}  // namespace share
