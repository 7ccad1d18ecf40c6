#pragma once
// Preparing a model's reply for the speech queue: markup out, unspeakable symbols out, cut into
// sentences, and the closing yes/no question picked out for a quick reply.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Drops <tool_call>, <tool_response>, <function_call> and <function_response> blocks, up to the
// end of the text when a block is not closed. Not trimmed.
[[nodiscard]] std::string strip_tool_xml(std::string_view text);

// Keeps ASCII, letters, numbers, whitespace, general and CJK punctuation, full-width forms and
// "°"; drops emoji and other symbols, which the synthesiser would read out by name.
[[nodiscard]] std::string filter_speakable(std::string_view text);

// Cuts after ".", "!", "?" or ":" followed by whitespace; each sentence trimmed, none empty.
[[nodiscard]] std::vector<std::string> split_sentences(std::string_view text);

// The last sentence when it is a question inviting a yes or no ("Want me to send it?").
[[nodiscard]] std::optional<std::string> detect_yes_no_question(std::string_view text);

}  // namespace text
