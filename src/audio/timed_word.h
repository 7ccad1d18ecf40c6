#pragma once
// A recognised word with its place in the turn's audio, as events, storage and prompts carry it.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"

namespace audio {

struct TimedWord {
  std::string word;       // UTF-8; may carry the punctuation that followed it
  uint64_t start_ms = 0;  // since the turn's first sample
  uint64_t end_ms = 0;    // never before start_ms

  bool operator==(const TimedWord&) const = default;
};

// {"word":…,"start_ms":…,"end_ms":…}, keys in that order.
[[nodiscard]] core::Json to_json(const TimedWord& word);
[[nodiscard]] core::Json to_json(const std::vector<TimedWord>& words);

}  // namespace audio
