#pragma once
// What a finished request must pass before it is stored as a note or becomes a task: the
// recogniser hears silence, breathing and music as punctuation, digits or stock phrases.
#include <string_view>

namespace app {

// No alphabetic character at all: punctuation, digits, symbols.
[[nodiscard]] bool is_noise(std::string_view text);

// Too short to be a request (fewer than 3 letters, unless it holds a CJK ideograph, where two
// characters already make a request), one word said three or more times, or one of the
// recogniser's stock phrases for silence ("thank you for watching", "you", "um", …).
[[nodiscard]] bool is_filler(std::string_view text);

}  // namespace app
