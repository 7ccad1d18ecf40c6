#pragma once
// Client of the hosted AI service's messages protocol: one request, one JSON reply. No user
// credential is ever attached.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"

namespace cloud {

inline constexpr std::chrono::seconds kMessagesTimeout{110};
// A reply is held in memory whole; a longer one is refused (as NotJson, or as its status).
inline constexpr std::size_t kReplyLimitBytes = 8 * 1024 * 1024;

struct TextBlock {
  std::string text;
};
struct ImageBlock {
  std::vector<uint8_t> jpeg;
};
using ContentBlock = std::variant<TextBlock, ImageBlock>;

struct MessagesRequest {
  std::string model;
  int max_tokens = 0;
  std::optional<std::string> system;
  // One user message: either plain text or a list of text and image blocks.
  std::variant<std::string, std::vector<ContentBlock>> content;
};

// The request body, keys in protocol order: model, max_tokens, system, messages.
[[nodiscard]] core::Json request_body(const MessagesRequest& request);

struct ReplyBlock {
  std::string type;
  std::optional<std::string> text;  // present on text blocks
};

struct MessagesReply {
  long status = 0;
  std::vector<ReplyBlock> content;
  std::optional<std::string> stop_reason;
  core::Json body;  // the whole reply as read, for callers that keep a diagnostic record

  // Text of the first block that has text, if any.
  [[nodiscard]] std::optional<std::string> first_text() const;
  // Every text block's text joined with `separator`; nothing when there is no text block.
  [[nodiscard]] std::optional<std::string> joined_text(std::string_view separator) const;
};

// Each caller turns these into its own message, so the kind and the raw facts travel apart.
enum class FailureKind {
  NoResponse,  // connection error or time-out
  Status,      // a status outside 200-299
  NotJson,     // a 2xx body that is not a JSON object, or longer than kReplyLimitBytes
};

struct MessagesFailure {
  FailureKind kind = FailureKind::NoResponse;
  long status = 0;      // Status only
  std::string detail;   // transport error, the response body (or why it was not read), or the parse error
};

class MessagesClient {
 public:
  explicit MessagesClient(std::string base_url, std::chrono::milliseconds timeout = kMessagesTimeout);

  using Outcome = std::expected<MessagesReply, MessagesFailure>;

  // Blocking; safe to call from several threads at once.
  [[nodiscard]] Outcome send(const MessagesRequest& request) const;

  // For coroutines: the request runs on the runtime's blocking pool, so any number may be in
  // flight while the runtime's own threads stay free. The client must outlive the await.
  [[nodiscard]] boost::asio::awaitable<Outcome> send_async(core::Runtime& runtime, MessagesRequest request) const;

  [[nodiscard]] const std::string& endpoint() const { return endpoint_; }

 private:
  std::string endpoint_;
  std::chrono::milliseconds timeout_;
};

// The reply fields the callers rely on, read from a 2xx body.
[[nodiscard]] core::Result<MessagesReply> parse_reply(long status, std::string_view body);

}  // namespace cloud
