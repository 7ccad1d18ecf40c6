#pragma once
// What the control server and its client share: the wire format's lines, the socket address
// and the limits both sides keep. Internal to the Linux control socket.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/un.h>

#include "core/json.h"
#include "core/result.h"
#include "platform/control_socket.h"

namespace platform::control_wire {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kSocketName = "tavro-lite.sock";
inline constexpr std::string_view kAlreadyRunning = "Tavro Lite is already running";
inline constexpr std::string_view kNotRunning = "Tavro Lite is not running";
inline constexpr std::string_view kUsage =
    "usage: tavro-lite toggle\n"
    "       tavro-lite invoke NAME [JSON]\n"
    "       tavro-lite events\n";
inline constexpr std::string_view kOk = "{\"ok\":true}\n";

// Sending a request line or taking a reply never legitimately takes this long on a local socket.
inline constexpr auto kTransferTimeout = 10s;

std::string errno_text(int error);
// A client may send anything as a command name; error texts quote at most this much of it.
std::string clipped(std::string_view text);

core::Result<sockaddr_un> socket_address(const std::filesystem::path& path);
// connect() retried on EINTR; returns 0 or the errno.
int connect_to(int fd, const sockaddr_un& address);

std::string line_of(const core::Json& value);
std::string error_line(std::string_view message);
std::string reply_line(const InvokeReply& reply);

struct Request {
  enum class Kind { Toggle, Invoke, Events } kind;
  std::string name;
  core::Json args;
};

core::Result<Request> parse_request(std::string_view line);

}  // namespace platform::control_wire
