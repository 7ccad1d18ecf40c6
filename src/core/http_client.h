#pragma once
// Blocking HTTP over libcurl, one easy handle per request, so any number of requests may run at
// once from the blocking pool. Time-outs are per request.
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace core::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{30'000};  // whole request, connect included
  bool follow_redirects = false;
};

struct Response {
  long status = 0;
  std::string reason;                         // reason phrase of the final status line
  std::map<std::string, std::string> headers; // names lower-cased; last value wins
  std::string body;
};

// A transport failure (no response at all) is an error; any HTTP status is a Response.
[[nodiscard]] Result<Response> perform(const Request& request);

}  // namespace core::http
