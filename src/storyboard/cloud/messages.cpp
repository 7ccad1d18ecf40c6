/*
 * Builds the JSON body for one user message, POSTs it to the messages endpoint, and turns the HTTP
 * result into either a parsed reply or a MessagesFailure. send() serialises request_body(), sends
 * it with redirects off and the reply capped at kReplyLimitBytes, then sorts failures into
 * transport, status and parse kinds. parse_reply() keeps only the string "type" and "text" of each
 * object block, plus stop_reason, and also stores the whole parsed JSON. send_async() runs the
 * same blocking send() on the runtime's blocking pool.
 */
#include "storyboard/cloud/messages.h"

#include "core/base64.h"
#include "core/http_client.h"

namespace cloud {

// Plain-text content becomes a JSON string. Block content becomes an array in which each image is
// base64-encoded and always labelled image/jpeg. The "system" key is written only when it is set.
core::Json request_body(const MessagesRequest& request) {
  core::Json body;
  body["model"] = request.model;
  body["max_tokens"] = request.max_tokens;
  if (request.system) body["system"] = *request.system;

  core::Json message;
  message["role"] = "user";
  if (const auto* text = std::get_if<std::string>(&request.content)) {
    message["content"] = *text;
  } else {
    core::Json blocks = core::Json::array();
    for (const auto& block : std::get<std::vector<ContentBlock>>(request.content)) {
      core::Json item;
      if (const auto* t = std::get_if<TextBlock>(&block)) {
        item["type"] = "text";
        item["text"] = t->text;
      } else {
        const auto& image = std::get<ImageBlock>(block);
        item["type"] = "image";
        item["source"]["type"] = "base64";
        item["source"]["media_type"] = "image/jpeg";
        item["source"]["data"] = core::base64_encode(image.jpeg);
      }
      blocks.push_back(std::move(item));
    }
    message["content"] = std::move(blocks);
  }
  body["messages"] = core::Json::array({std::move(message)});
  return body;
}

// A block of type "text" that has no text string is skipped, so a reply whose first such block is
// empty still yields the next one.
std::optional<std::string> MessagesReply::first_text() const {
  for (const auto& block : content) {
    if (block.type == "text" && block.text) return block.text;
  }
  return std::nullopt;
}

// With blocks "a", a non-text block and "b" and separator "\n", the result is "a\nb". A single
// text block gives its text with no separator. A text of "" still counts, so it returns "" rather
// than nothing.
std::optional<std::string> MessagesReply::joined_text(std::string_view separator) const {
  std::optional<std::string> out;
  for (const auto& block : content) {
    if (block.type != "text" || !block.text) continue;
    if (out) {
      out->append(separator);
      out->append(*block.text);
    } else {
      out = *block.text;
    }
  }
  return out;
}

// Fails only when the body is not JSON or not an object. A missing or non-array content,
// non-object blocks and wrongly typed fields are passed over, which can leave the content empty or
// a block's type empty.
core::Result<MessagesReply> parse_reply(long status, std::string_view body) {
  auto parsed = core::parse_json(body);
  if (!parsed) return core::fail(parsed.error());
  if (!parsed->is_object()) return core::fail("reply is not a JSON object");

  MessagesReply reply;
  reply.status = status;
  if (auto it = parsed->find("content"); it != parsed->end() && it->is_array()) {
    for (const auto& block : *it) {
      if (!block.is_object()) continue;
      ReplyBlock out;
      if (auto type = block.find("type"); type != block.end() && type->is_string()) out.type = type->get<std::string>();
      if (auto text = block.find("text"); text != block.end() && text->is_string()) out.text = text->get<std::string>();
      reply.content.push_back(std::move(out));
    }
  }
  if (auto it = parsed->find("stop_reason"); it != parsed->end() && it->is_string()) {
    reply.stop_reason = it->get<std::string>();
  }
  reply.body = std::move(*parsed);
  return reply;
}

MessagesClient::MessagesClient(std::string base_url, std::chrono::milliseconds timeout) : timeout_(timeout) {
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  endpoint_ = base_url + "/v1/messages";
}

MessagesClient::Outcome MessagesClient::send(const MessagesRequest& request) const {
  core::http::Request http;
  http.method = "POST";
  http.url = endpoint_;
  http.headers = {{"content-type", "application/json"}};
  http.body = core::to_compact(request_body(request));
  http.timeout = timeout_;
  // With redirects off, a 3xx comes back as a status outside 200-299 and is reported as Status.
  http.follow_redirects = false;
  http.max_body_bytes = kReplyLimitBytes;

  auto response = core::http::perform(http);
  if (!response) {
    const core::http::Failure& failure = response.error();
    // A transport failure carries no HTTP status, so the failure's status is 0.
    if (failure.kind == core::http::Failure::Kind::Transport) {
      return std::unexpected(MessagesFailure{FailureKind::NoResponse, 0, failure.message});
    }
    // A reply cut off at the limit is no usable reply: a refusal still counts as its status.
    const bool success = failure.status >= 200 && failure.status <= 299;
    return std::unexpected(MessagesFailure{success ? FailureKind::NotJson : FailureKind::Status, failure.status, failure.message});
  }
  // For a refusal, the response body itself becomes the detail, for the caller's own message.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(MessagesFailure{FailureKind::Status, response->status, std::move(response->body)});
  }
  auto reply = parse_reply(response->status, response->body);
  if (!reply) return std::unexpected(MessagesFailure{FailureKind::NotJson, response->status, reply.error()});
  return std::move(*reply);
}

boost::asio::awaitable<MessagesClient::Outcome> MessagesClient::send_async(core::Runtime& runtime,
                                                                           MessagesRequest request) const {
  // The request is moved into the lambda, so it stays alive for the blocking call whatever happens
  // to the caller's copy.
  return runtime.run_blocking([this, request = std::move(request)] { return send(request); });
}

}  // namespace cloud
