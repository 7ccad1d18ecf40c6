#pragma once
// Task titles shaped from the spoken instruction or from a model's suggestion.
#include <string>
#include <string_view>

namespace text {

// Trimmed, trailing dots dropped, first character in upper case; nothing else changes case.
[[nodiscard]] std::string sentence_case(std::string_view text);

// The first line without quotes and trailing punctuation; empty = rejected, because the model
// refused or complained about the transcript instead of naming a task.
[[nodiscard]] std::string clean_title(std::string_view text);

}  // namespace text
