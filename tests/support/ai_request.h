#pragma once
// Reading what the app sent to a loopback stand-in of the hosted AI service.
#include <string>

#include "core/json.h"

namespace tavro_test {

// Every text block of the request's one user message, each followed by a line feed (a plain
// string content as it is): a review stage's marker is not always in its last block.
inline std::string request_text(const core::Json& body) {
  const core::Json& content = body["messages"][0]["content"];
  if (content.is_string()) return content.get<std::string>();
  std::string all;
  for (const auto& block : content) {
    if (block["type"] == "text") all += block["text"].get<std::string>() + "\n";
  }
  return all;
}

}  // namespace tavro_test
