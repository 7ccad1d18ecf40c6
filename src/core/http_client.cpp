#include "core/http_client.h"

#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace core::http {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
  std::string& body;
  std::size_t limit;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t length = size * count;
  if (length > sink->limit - sink->body.size()) {
    sink->too_large = true;
    return 0;  // ends the transfer
  }
  sink->body.append(data, length);
  return length;
}

std::string size_text(std::size_t bytes) {
  if (bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

std::string_view header_line(char* data, size_t length) {
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// A status line ("HTTP/1.1 404 Not Found", "HTTP/2 200") starts a new header block.
void start_block(std::string_view status_line, long* status, std::string& reason,
                 std::map<std::string, std::string>& headers) {
  headers.clear();
  size_t first = status_line.find(' ');
  size_t second = first == status_line.npos ? status_line.npos : status_line.find(' ', first + 1);
  reason = second == status_line.npos ? "" : std::string(status_line.substr(second + 1));
  if (status != nullptr && first != status_line.npos) {
    std::string_view code = status_line.substr(first + 1, second == status_line.npos ? status_line.npos : second - first - 1);
    *status = 0;
    std::from_chars(code.data(), code.data() + code.size(), *status);
  }
}

void add_header(std::string_view line, std::map<std::string, std::string>& headers) {
  size_t colon = line.find(':');
  if (colon == line.npos) return;
  std::string name(line.substr(0, colon));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  headers[name] = std::string(value);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<Response*>(user);
  std::string_view line = header_line(data, size * count);
  if (line.starts_with("HTTP/")) {
    start_block(line, nullptr, response->reason, response->headers);
  } else {
    add_header(line, response->headers);
  }
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Query strings may carry codes or tokens, so messages name the address without them.
std::string_view without_query(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

// What the stream callbacks share during one transfer.
struct StreamContext {
  const StreamRequest& request;
  const StreamHandlers& handlers;
  ResponseHead head;  // the header block being read, then the final one
  bool head_delivered = false;
  bool stopped = false;

  bool deliver_head() {
    head_delivered = true;
    if (handlers.on_head && !handlers.on_head(head)) stopped = true;
    return !stopped;
  }
};

bool is_followed_redirect(const StreamContext& context) {
  const long status = context.head.status;
  const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  return context.request.follow_redirects && redirect && context.head.headers.contains("location");
}

size_t on_stream_header(char* data, size_t size, size_t count, void* user) {
  auto* context = static_cast<StreamContext*>(user);
  const size_t length = size * count;
  if (context->head_delivered) return length;  // trailers of a chunked body
  std::string_view line = header_line(data, length);
  if (line.starts_with("HTTP/")) {
    start_block(line, &context->head.status, context->head.reason, context->head.headers);
  } else if (!line.empty()) {
    add_header(line, context->head.headers);
  } else if (context->head.status >= 200 && !is_followed_redirect(*context)) {
    // The blank line ends the final head: interim (1xx) heads and redirects curl follows are
    // not what the caller asked about.
    if (!context->deliver_head()) return 0;
  }
  return length;
}

size_t on_stream_body(char* data, size_t size, size_t count, void* user) {
  auto* context = static_cast<StreamContext*>(user);
  if (!context->head_delivered && !context->deliver_head()) return 0;
  if (context->handlers.on_chunk && !context->handlers.on_chunk(std::string_view(data, size * count))) {
    context->stopped = true;
    return 0;
  }
  return size * count;
}

int on_stream_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* context = static_cast<StreamContext*>(user);
  if (!context->request.stop.stop_requested()) return 0;
  context->stopped = true;
  return 1;
}

}  // namespace

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::optional<uint64_t> ResponseHead::content_length() const {
  auto found = headers.find("content-length");
  if (found == headers.end()) return std::nullopt;
  const std::string& text = found->second;
  uint64_t length = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return length;
}

std::expected<ResponseHead, StreamError> stream(const StreamRequest& request, const StreamHandlers& handlers) {
  auto setup_failed = [&] {
    return std::unexpected(StreamError{StreamStage::Setup, fmt::format("could not create a request to {}", without_query(request.url))});
  };
  global_init_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return setup_failed();
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    curl_slist* next = curl_slist_append(headers.get(), fmt::format("{}: {}", name, value).c_str());
    if (next == nullptr) return setup_failed();
    (void)headers.release();
    headers.reset(next);
  }

  StreamContext context{.request = request, .handlers = handlers, .head = {}};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  bool options_set =
      curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count())) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.read_timeout.count())) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      // A proxy's own "200 Connection established" must not pass for the server's answer.
      curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_stream_header) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_HEADERDATA, &context) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_stream_body) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &context) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_stream_progress) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, &context) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error) == CURLE_OK;
  if (!options_set) return setup_failed();

  CURLcode code = curl_easy_perform(c);
  if (code == CURLE_OK) {
    if (!context.head_delivered && !context.deliver_head()) {
      return std::unexpected(StreamError{StreamStage::Stopped, "stopped"});
    }
    return std::move(context.head);
  }
  if (context.stopped) return std::unexpected(StreamError{StreamStage::Stopped, "stopped"});
  std::string detail = error[0] != '\0' ? error : curl_easy_strerror(code);
  if (context.head_delivered) return std::unexpected(StreamError{StreamStage::Body, detail});
  return std::unexpected(
      StreamError{StreamStage::Request, fmt::format("request to {} failed: {}", without_query(request.url), detail)});
}

std::expected<Response, Failure> perform(const Request& request) {
  auto transport = [](std::string message) { return std::unexpected(Failure{Failure::Kind::Transport, 0, std::move(message)}); };
  global_init_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return transport("could not create an HTTP request");

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    curl_slist* next = curl_slist_append(headers.get(), fmt::format("{}: {}", name, value).c_str());
    if (next == nullptr) return transport("could not create an HTTP request");
    (void)headers.release();
    headers.reset(next);
  }

  Response response;
  BodySink sink{.body = response.body, .limit = request.max_body_bytes};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // signals and threads don't mix
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  CURLcode code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  if (sink.too_large) {
    return std::unexpected(Failure{Failure::Kind::BodyTooLarge, response.status,
                                   fmt::format("the response from {} is larger than the {} limit",
                                               without_query(request.url), size_text(request.max_body_bytes))});
  }
  if (code != CURLE_OK) {
    std::string detail = error[0] != '\0' ? error : curl_easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT) {
      return transport(fmt::format("request to {} timed out after {} s", without_query(request.url), request.timeout.count() / 1000.0));
    }
    return transport(fmt::format("request to {} failed: {}", without_query(request.url), detail));
  }
  return response;
}

}  // namespace core::http
