/*
 * Helpers shared by both sides of the control socket: socket address building, connect with EINTR
 * retry, errno text, and a line format in which every message is one compact JSON object ended by
 * a newline. Replies are {"ok":true,"result":...} or {"ok":false,"error":...}. parse_request
 * validates a request line and turns it into a Request, and default_control_socket_path picks
 * where the socket lives.
 */
#include "platform/linux/control_wire.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace platform {

namespace fs = std::filesystem;

namespace control_wire {

std::string errno_text(int error) { return std::strerror(error); }

// Keeps the first 80 bytes and appends an ellipsis, for quoting untrusted text in messages.
std::string clipped(std::string_view text) {
  constexpr std::size_t kMax = 80;
  return text.size() <= kMax ? std::string(text) : std::string(text.substr(0, kMax)) + "…";
}

core::Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // sun_path needs room for a terminating NUL, so the path may be at most its size minus one; on
  // Linux that is 107 bytes. Empty paths are refused.
  if (text.empty() || text.size() >= sizeof(address.sun_path)) {
    return core::fail(fmt::format("The control socket path {} does not fit the {} bytes a Unix socket allows", text,
                                  sizeof(address.sun_path) - 1));
  }
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

// Returns 0 on success or the errno value, retrying only EINTR.
int connect_to(int fd, const sockaddr_un& address) {
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

std::string line_of(const core::Json& value) { return core::to_compact(value) + "\n"; }

std::string error_line(std::string_view message) {
  return line_of(core::Json{{"ok", false}, {"error", std::string(message)}});
}

std::string reply_line(const InvokeReply& reply) {
  if (!reply) return error_line(reply.error());
  return line_of(core::Json{{"ok", true}, {"result", *reply}});
}


// toggle and events ignore any other fields. invoke needs a non-empty name string. args that are
// missing or null become an empty object, and any other non-object is refused.
core::Result<Request> parse_request(std::string_view line) {
  auto json = core::parse_json(line);
  if (!json) return core::fail("The request is not valid JSON: " + json.error());
  if (!json->is_object()) return core::fail("The request must be a JSON object such as {\"cmd\":\"toggle\"}");
  const auto cmd = json->find("cmd");
  if (cmd == json->end() || !cmd->is_string()) {
    return core::fail("The request needs a \"cmd\" string: toggle, invoke or events");
  }
  const auto& command = cmd->get_ref<const std::string&>();
  if (command == "toggle") return Request{Request::Kind::Toggle, {}, {}};
  if (command == "events") return Request{Request::Kind::Events, {}, {}};
  if (command != "invoke") {
    return core::fail(fmt::format("Unknown command \"{}\"; expected toggle, invoke or events", clipped(command)));
  }
  const auto name = json->find("name");
  if (name == json->end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    return core::fail("invoke needs a \"name\" string naming the command");
  }
  core::Json args = core::Json::object();
  if (const auto given = json->find("args"); given != json->end() && !given->is_null()) {
    if (!given->is_object()) return core::fail("\"args\" must be a JSON object");
    args = std::move(*given);
  }
  return Request{Request::Kind::Invoke, name->get<std::string>(), std::move(args)};
}

}  // namespace control_wire

// Picks XDG_RUNTIME_DIR when it is an absolute path to an existing folder, otherwise a per-user
// folder named with the effective uid. The error_code makes a failed check fall back instead of
// throwing.
std::filesystem::path default_control_socket_path() {
  // Only an absolute path counts; anything else is a broken session, and /tmp is the way out.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    std::error_code error;
    if (fs::is_directory(runtime, error)) return fs::path(runtime) / control_wire::kSocketName;
  }
  return fs::path(fmt::format("/tmp/tavro-lite-{}", ::geteuid())) / control_wire::kSocketName;
}

}  // namespace platform
