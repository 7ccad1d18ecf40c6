#pragma once
// The speech bubble shows, and the synthesiser reads, plain single-line text: a model's reply
// loses its thinking, code, Markdown, links, web addresses and tags first.
#include <string>
#include <string_view>

namespace text {

[[nodiscard]] std::string clean_for_bubble(std::string_view text);

}  // namespace text
