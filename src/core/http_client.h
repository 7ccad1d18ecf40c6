#pragma once
// Blocking HTTP over libcurl, one easy handle per request, so any number of requests may run at
// once from the blocking pool. Time-outs are per request.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace core::http {

inline constexpr std::size_t kMiB = 1024 * 1024;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{30'000};  // whole request, connect included
  bool follow_redirects = false;
  // The response body is held in memory: a longer one (after decompression) ends the transfer
  // as BodyTooLarge, so a broken or hostile server cannot fill the memory.
  std::size_t max_body_bytes = kMiB;
};

struct Response {
  long status = 0;
  std::string reason;                         // reason phrase of the final status line
  std::map<std::string, std::string> headers; // names lower-cased; last value wins
  std::string body;
};

struct Failure {
  enum class Kind {
    Transport,     // no response: address, connection, time-out
    BodyTooLarge,  // the body went past max_body_bytes; `status` is the response's
  };
  Kind kind = Kind::Transport;
  long status = 0;
  std::string message;  // names the address, without its query
};

// Any HTTP status with its whole body is a Response; no response, or a body past the limit, is
// a Failure.
[[nodiscard]] std::expected<Response, Failure> perform(const Request& request);

// The standard reason phrase of a status code ("Not Found" for 404); empty for unknown codes.
// Servers may send another phrase, or none at all over HTTP/2.
[[nodiscard]] std::string_view reason_phrase(long status);

// Streaming GET for bodies too large to hold in memory: the body goes to a callback chunk by
// chunk as it arrives.
struct StreamRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds connect_timeout{30'000};
  // The transfer ends when nothing arrived for this long. There is no limit on the whole
  // transfer: a large body on a slow line may take hours and still be healthy.
  std::chrono::seconds read_timeout{60};
  bool follow_redirects = true;  // only to http and https addresses
  std::stop_token stop;          // a stop request ends the transfer within about a second
};

struct ResponseHead {
  long status = 0;
  std::string reason;                          // as the server sent it
  std::map<std::string, std::string> headers;  // names lower-cased; last value wins
  // The advertised body length, when there is a valid one.
  [[nodiscard]] std::optional<uint64_t> content_length() const;
};

struct StreamHandlers {
  // Once, with the final response's head (redirects followed), before any body byte.
  // Returning false ends the transfer.
  std::function<bool(const ResponseHead& head)> on_head;
  // Every body chunk in order. Returning false ends the transfer.
  std::function<bool(std::string_view chunk)> on_chunk;
};

enum class StreamStage {
  Setup,    // the request could not be built
  Request,  // no response head arrived: address, connection, time-out, redirects
  Body,     // the head arrived, the body broke off
  Stopped,  // a handler returned false or the stop token fired
};

struct StreamError {
  StreamStage stage;
  std::string message;  // names the address (without its query) for Setup and Request
};

// The head of a response whose body was delivered whole. Any HTTP status is a head, not an
// error: on_head decides what to do with it.
[[nodiscard]] std::expected<ResponseHead, StreamError> stream(const StreamRequest& request, const StreamHandlers& handlers);

}  // namespace core::http
