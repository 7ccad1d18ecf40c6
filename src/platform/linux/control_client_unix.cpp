/*
 * Runs one control command as a client. It turns the command-line words into a single JSON request
 * line, connects to the Unix socket and sends that line, then reads newline-ended replies through
 * LineReader. Toggle and invoke read exactly one reply under a deadline and stop. Events reads one
 * acknowledgement and then copies every later line to standard output until the server closes.
 * Exit status 2 means bad usage, 1 means a connection, transfer or command failure, and 0 means
 * success.
 */
#include "platform/control_socket.h"
#include "platform/linux/control_wire.h"
#include "platform/linux/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace control_wire;

// 256 << 20 bytes is 256 MiB. LineReader::next checks this only when no newline is buffered, so a
// complete line already in the buffer is still returned.
constexpr std::size_t kMaxReplyLineBytes = 256u << 20;
// Also bounds the wait for the acknowledgement that opens an event stream.
constexpr auto kToggleReplyTimeout = 10s;
// A command may wait on a service call that itself gives up after 110 s.
constexpr auto kInvokeReplyTimeout = 130s;

// kind decides how run_control_client reads the reply; line is the request, newline included,
// ready to send.
struct ClientRequest {
  Request::Kind kind;
  std::string line;
};

// Accepts exactly "toggle", "events", or "invoke NAME [JSON object]". For example,
// {"invoke","mute","{\"on\":true}"} yields an invoke line with name mute and args {"on":true}, and
// leaving out the third word sends an empty object. Every failure here becomes exit status 2 in
// run_control_client.
core::Result<ClientRequest> client_request(const std::vector<std::string>& args) {
  const auto usage = [] { return core::fail(std::string(kUsage)); };
  if (args.empty()) return usage();
  const std::string& command = args[0];
  if (command == "toggle" && args.size() == 1) return ClientRequest{Request::Kind::Toggle, line_of({{"cmd", "toggle"}})};
  if (command == "events" && args.size() == 1) return ClientRequest{Request::Kind::Events, line_of({{"cmd", "events"}})};
  // Also catches toggle or events followed by extra words, and an empty command name.
  if (command != "invoke" || args.size() < 2 || args.size() > 3 || args[1].empty()) return usage();
  core::Json arguments = core::Json::object();
  if (args.size() == 3) {
    auto parsed = core::parse_json(args[2]);
    if (!parsed) return core::fail(fmt::format("Invalid JSON arguments for {}: {}", args[1], parsed.error()));
    // A valid array or number is still refused, matching parse_request on the server, which also
    // demands an object for args.
    if (!parsed->is_object()) return core::fail(fmt::format("The arguments for {} must be a JSON object", args[1]));
    arguments = std::move(*parsed);
  }
  core::Json request{{"cmd", "invoke"}, {"name", args[1]}, {"args", std::move(arguments)}};
  return ClientRequest{Request::Kind::Invoke, line_of(request)};
}

// The send timeout set here also applies to send_all, because it uses the same descriptor.
core::Result<UniqueFd> connect_client(const fs::path& path) {
  auto address = socket_address(path);
  if (!address) return core::fail(address.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return core::fail(fmt::format("Could not create a socket: {}", errno_text(errno)));
  // Bounds connect() when a stuck server's backlog is full, and every send.
  const timeval limit{std::chrono::seconds(kTransferTimeout).count(), 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  // connect_to retries EINTR and returns 0 or the errno value.
  const int error = connect_to(fd.get(), *address);
  // ENOENT means there is no socket file, and ECONNREFUSED means the file is left over with nobody
  // listening. Both report the not-running message rather than a raw error.
  if (error == ENOENT || error == ECONNREFUSED) return core::fail(std::string(kNotRunning));
  if (error != 0) {
    return core::fail(fmt::format("Could not connect to Tavro Lite at {}: {}", path.native(), errno_text(error)));
  }
  return fd;
}

// Loops because send may take only part of the text. MSG_NOSIGNAL makes a closed peer an EPIPE
// error instead of a signal, and an expired SO_SNDTIMEO surfaces as an error that is reported as a
// failure.
core::Status send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return core::fail(fmt::format("Could not send the request to Tavro Lite: {}", errno_text(errno)));
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

// Splits the byte stream into lines. Bytes after the first newline stay in buffer_ for the next
// call, since one recv can carry a reply and the start of the following event.
class LineReader {
 public:
  // Closed is the normal end of an event stream. TimedOut can only happen when a deadline is
  // given.
  enum class End { Closed, TimedOut, Failed };
  struct Failure {
    End end;
    std::string detail;
  };

  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its newline; no deadline waits for as long as the server lives.
  std::expected<std::string, Failure> next(std::optional<Clock::time_point> deadline) {
    while (true) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      // Reached only when no newline is buffered, so an unterminated reply cannot grow without
      // limit.
      if (buffer_.size() > kMaxReplyLineBytes) return std::unexpected(Failure{End::Failed, "The reply is too long"});
      int timeout = -1;
      if (deadline) {
        // Rounding up keeps a poll from reporting a timeout early. With 0.4 ms left the wait is 1
        // ms; rounding down to 0 would return TimedOut before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) return std::unexpected(Failure{End::TimedOut, {}});
        timeout = static_cast<int>(left.count());
      }
      pollfd polled{fd_, POLLIN, 0};
      const int ready = ::poll(&polled, 1, timeout);
      if (ready < 0 && errno != EINTR) return std::unexpected(Failure{End::Failed, errno_text(errno)});
      // A poll timeout (0) or EINTR goes back to the top, where an expired deadline becomes
      // TimedOut.
      if (ready <= 0) continue;
      char chunk[64 * 1024];
      const ssize_t got = ::recv(fd_, chunk, sizeof(chunk), 0);
      // ECONNRESET: the server closed while our request was still unread, after its last line.
      if (got == 0 || (got < 0 && errno == ECONNRESET)) return std::unexpected(Failure{End::Closed, {}});
      if (got < 0) {
        // EAGAIN after a readiness report just goes back to poll.
        if (errno == EINTR || errno == EAGAIN) continue;
        return std::unexpected(Failure{End::Failed, errno_text(errno)});
      }
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

// Writes exactly one trailing newline, adding it only when the message lacks one, and flushes at
// once.
void print_error(std::string_view message) {
  std::fputs(std::string(message).c_str(), stderr);
  if (!message.ends_with('\n')) std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Returns false if writing or flushing stdout fails. Callers turn that into exit status 1.
bool print_line(std::string_view line) {
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fputc('\n', stdout) != EOF;
  return std::fflush(stdout) == 0 && written;
}

// The reply to a request: prints the result (when asked) or the message; returns the exit status.
int finish_with_reply(LineReader& reader, std::chrono::seconds timeout, bool print_result) {
  // The deadline is fixed once, so the whole reply line must arrive within timeout, not each
  // chunk.
  auto line = reader.next(Clock::now() + timeout);
  if (!line) {
    switch (line.error().end) {
      case LineReader::End::Closed: print_error("Tavro Lite closed the connection without replying"); break;
      case LineReader::End::TimedOut: print_error(fmt::format("Tavro Lite did not reply within {} s", timeout.count())); break;
      case LineReader::End::Failed: print_error("Could not read the reply from Tavro Lite: " + line.error().detail); break;
    }
    return 1;
  }
  const auto reply = core::parse_json(*line);
  // A reply must be an object with a boolean "ok". Anything else is shown cut to 80 bytes by
  // clipped.
  if (!reply || !reply->is_object() || !reply->contains("ok") || !reply->at("ok").is_boolean()) {
    print_error("Unexpected reply from Tavro Lite: " + clipped(*line));
    return 1;
  }
  if (!reply->at("ok").get<bool>()) {
    const auto error = reply->find("error");
    // Uses the server's error text when it is a string, otherwise a generic message.
    print_error(error != reply->end() && error->is_string() ? error->get<std::string>() : "The command failed");
    return 1;
  }
  if (!print_result) return 0;
  const auto result = reply->find("result");
  // A reply without "result" prints a default Json value.
  return print_line(core::to_compact(result != reply->end() ? *result : core::Json())) ? 0 : 1;
}

int stream_events(LineReader& reader) {
  // The server first answers a subscription with its ok line. print_result is false so that line
  // is not echoed, and a failure to arrive ends the stream before it starts.
  if (const int status = finish_with_reply(reader, kToggleReplyTimeout, false); status != 0) return status;
  while (true) {
    // No deadline, since events may be arbitrarily far apart.
    auto line = reader.next(std::nullopt);
    if (!line) {
      // The server closing the stream is a normal end with status 0; other failures print their
      // detail.
      if (line.error().end == LineReader::End::Closed) return 0;
      print_error("Lost the event stream from Tavro Lite: " + line.error().detail);
      return 1;
    }
    if (!print_line(*line)) return 1;  // whoever read our output is gone
  }
}

}  // namespace

// Parses the arguments before connecting, so bad usage is reported with status 2 without touching
// the socket.
int run_control_client(const fs::path& path, const std::vector<std::string>& args) {
  auto request = client_request(args);
  if (!request) {
    print_error(request.error());
    return 2;
  }
  auto connection = connect_client(path);
  if (!connection) {
    print_error(connection.error());
    return 1;
  }
  if (auto sent = send_all(connection->get(), request->line); !sent) {
    print_error(sent.error());
    return 1;
  }
  LineReader reader(connection->get());
  switch (request->kind) {
    case Request::Kind::Toggle: return finish_with_reply(reader, kToggleReplyTimeout, false);
    case Request::Kind::Invoke: return finish_with_reply(reader, kInvokeReplyTimeout, true);
    case Request::Kind::Events: return stream_events(reader);
  }
  // Reached only if kind holds a value outside its enumerators.
  return 2;
}

}  // namespace platform
