#include "audio/timed_word.h"

namespace audio {

core::Json to_json(const TimedWord& word) {
  core::Json json = core::Json::object();
  json["word"] = word.word;
  json["start_ms"] = word.start_ms;
  json["end_ms"] = word.end_ms;
  return json;
}

core::Json to_json(const std::vector<TimedWord>& words) {
  core::Json json = core::Json::array();
  for (const auto& word : words) json.push_back(to_json(word));
  return json;
}

}  // namespace audio
