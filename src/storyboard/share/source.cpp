#include "storyboard/share/source.h"

#include "turn/text/chars.h"

namespace share {
namespace {

// -1 marks a character that is not a hex digit, which makes percent_decode keep the "%" as
// written.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" that is not followed by two hex digits is kept as written.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the "%", so a "%4" at the very end is copied as written.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // Decoded bytes can form invalid UTF-8, which format_source repairs with text::valid_utf8.
        // For example, "a%20b" gives "a b".
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> format_source(std::string_view source) {
  std::string_view trimmed = text::trim(source);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.starts_with("file://")) {
    std::string_view path = trimmed.substr(7);
    if (path.starts_with("localhost")) path.remove_prefix(9);
    return "Local file: " + text::valid_utf8(percent_decode(path));
  }
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) return "Page: " + std::string(trimmed);
  if (trimmed.starts_with('/')) return "Local file: " + std::string(trimmed);
  return "Source: " + std::string(trimmed);
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace share
