#pragma once
// Captions and spans are built from recognised pieces of speech, one piece at a time.
#include <string>
#include <string_view>

namespace text {

// Appends the trimmed piece, with one space before it only where the script wants one: Latin
// words get a space, Chinese and Japanese ideographs and punctuation attach directly.
void append_speech(std::string& target, std::string_view piece);

}  // namespace text
